#include "bridge/bridge.hpp"

namespace bridge {

void Bridge::command(const std::string& text, const std::shared_ptr<platform::Connection>& from) {
    (void)text;
    (void)from;
}

}  // namespace bridge
