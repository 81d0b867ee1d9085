# Read by ctest, after the discovered GoogleTest tests are defined (tests/CMakeLists.txt): gives
# each integration test the label of its group and the locks of what it shares.
#
# Groups (labels), by test suite:
#   network         the relay over real TCP and Avahi, in this process or the tablet tool's
#   midi            the relay over a JACK server of the test's own
#   agent           the built agent as a process: flood, blocked output, tablet, terminal
#   atspi           the built agent driving a stand-in DAW over AT-SPI
#   hostile         the same against menus made to be slow to walk (default build only)
#   desktop         GTK's dialogs, the panel item and the tray, on a private X display
#   soak            minutes of tablets coming and going
# Locks (RESOURCE_LOCK), what two tests must not hold at once:
#   jack           JACK's port metadata, kept in one store per user that every server shares and
#                  keyed by port ids that each server hands out afresh: a client leaving one
#                  server can take the properties of another server's port with it. Taken by
#                  the tests with a JACK client: the MIDI group and every test that starts the
#                  built agent (it joins the run's server). The built agent also advertises the
#                  computer name, which the tablet test browses for; one agent at a time keeps
#                  Avahi from renaming one. Tests of other runs beside this one are kept out by
#                  a lock in the user's home folder (tests/integration/common.hpp).
#   network-names  the names the in-process agents of the network group advertise
# Tests that stop a service every other test uses (the run's Avahi daemon) run alone (RUN_SERIAL):
# a test beside them would find no daemon and fail with no fault of its own.
set(velmora_group_network
    "^(AsioBackendTest|BridgeNetworkTest|BridgeListenerRebuildTest|CommandsOverTcpTest|SlowProTools|AvahiAdvertiserTest|AvahiNetworkTest|TabletToolTest|VanishedTablet|ReleaseForCopy)$")
set(velmora_group_midi
    "^(MidiOverJackTest|OwnJackServerTest|AsynchronousServerTest|JackServerRestartTest|JackDeliveryTest|JackDeliveryEndTest|PlainAgentTest)$")
set(velmora_group_agent
    "^(AgentFloodTest|AgentCommandBurst|AgentMidiFlood|BlockedOutput|AgentTabletTest|StatusTerminal|MoveToApplicationsTest)$")
set(velmora_group_atspi "^(DawOverAtspi|DawOverAtspiFailure)$")
# The hostile trees take minutes of AT-SPI calls; they run in the default build only.
set(velmora_group_hostile "^(DawOverAtspiHostileTree)$")
set(velmora_group_desktop
    "^(GtkAlertsTest|StatusNotifierItem|StatusNotifierSignalsTest|TrayFallback|XembedTrayIcon|LoginStart|DesktopModule|DesktopNotifications|CheckTest)$")
set(velmora_stops_shared_services "^AvahiNetworkTest\\.RestartedAvahiDaemon")
# Suites whose tests have a JACK client: the MIDI group's, and the built agent's.
set(velmora_uses_jack
    "^(MidiOverJackTest|OwnJackServerTest|AsynchronousServerTest|JackServerRestartTest|JackDeliveryTest|JackDeliveryEndTest|PlainAgentTest|AgentFloodTest|AgentCommandBurst|AgentMidiFlood|BlockedOutput|AgentTabletTest|StatusTerminal|MoveToApplicationsTest|DawOverAtspi|DawOverAtspiFailure|DawOverAtspiHostileTree|StatusNotifierItem|TrayFallback|XembedTrayIcon|LoginStart|DesktopModule|DesktopNotifications|CheckTest)$")

foreach(velmora_test IN LISTS integration_tests_TESTS soak_tests_TESTS)
    # "Prefix/Suite.Name/Parameter": the suite is what comes before the first dot, after any
    # instantiation prefix.
    string(REGEX REPLACE "\\..*$" "" velmora_suite "${velmora_test}")
    string(REGEX REPLACE "^.*/" "" velmora_suite "${velmora_suite}")
    set(velmora_labels integration)
    set(velmora_locks "")
    foreach(velmora_group network midi agent atspi hostile desktop)
        if(velmora_suite MATCHES "${velmora_group_${velmora_group}}")
            list(APPEND velmora_labels ${velmora_group})
        endif()
    endforeach()
    if(velmora_suite STREQUAL "SoakTest")
        list(APPEND velmora_labels soak)
    endif()
    # A suite in no group would run in no sanitizer stage and share servers unguarded: say so.
    list(LENGTH velmora_labels velmora_label_count)
    if(velmora_label_count LESS 2)
        message(WARNING "integration suite ${velmora_suite} is in no group (tests/test_groups.cmake)")
    endif()
    if(velmora_suite MATCHES "${velmora_uses_jack}")
        list(APPEND velmora_locks jack)
        # The same order against the tests of other runs, through a lock in the user's home.
        set_tests_properties("${velmora_test}" PROPERTIES ENVIRONMENT "VELMORA_TEST_HOLDS_JACK=1")
    endif()
    if(velmora_suite MATCHES "${velmora_group_network}")
        list(APPEND velmora_locks network-names)
    endif()
    set_tests_properties("${velmora_test}" PROPERTIES LABELS "${velmora_labels}")
    if(velmora_test MATCHES "${velmora_stops_shared_services}")
        set_tests_properties("${velmora_test}" PROPERTIES RUN_SERIAL TRUE)
    endif()
    if(velmora_locks)
        set_tests_properties("${velmora_test}" PROPERTIES RESOURCE_LOCK "${velmora_locks}")
    endif()
endforeach()

# Under a sanitizer every test needs the report folder cleared first and checked last.
if(velmora_sanitized)
    foreach(velmora_test IN LISTS integration_tests_TESTS soak_tests_TESTS)
        set_tests_properties("${velmora_test}" PROPERTIES FIXTURES_REQUIRED sanitizer_reports)
    endforeach()
endif()
