#include "protools/reach_pro_tools.hpp"

#include "protools/ax_names.hpp"
#include "protools/element_helpers.hpp"
#include "protools/fail_reasons.hpp"
#include "protools/trust_check.hpp"

namespace protools {

platform::Result<ProToolsApplication> reachProTools(platform::Accessibility& ax, TrustCheck check) {
    const auto trusted = check == TrustCheck::quiet ? quietTrustCheck(ax) : promptingTrustCheck(ax);
    if (!trusted)
        return trusted.fail();
    return findProTools(ax);
}

platform::Result<platform::AxElement> reachMenuBar(platform::Accessibility& ax, TrustCheck check) {
    auto proTools = reachProTools(ax, check);
    if (!proTools)
        return proTools.fail();
    auto bar = readElement(ax, proTools.value().element, attribute::menuBar);
    if (!bar)
        return reasons::fail(reasons::menu);
    return bar;
}

}  // namespace protools
