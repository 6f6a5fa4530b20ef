# The two screens a person touches: the swipe-up control panel with its
# round buttons, and the ringing alarm's screen with its pulse rings.

target_sources(dalk_display_ui PRIVATE
  include/dalk/display/ui/tinted_picture.hpp src/ui/tinted_picture.cpp
  include/dalk/display/ui/circle_outline.hpp src/ui/circle_outline.cpp)
qt_target_qml_sources(dalk_display_ui
  QML_FILES
    qml/CircleButton.qml qml/ControlGroup.qml qml/WifiSignalIcon.qml
    qml/AlarmScreen.qml qml/AlarmPulseRing.qml qml/SnoozeButton.qml qml/AlarmButtonCaption.qml
  RESOURCES
    qml/pictures/volume_down_icon.svg qml/pictures/volume_up_icon.svg
    qml/pictures/brightness_down_icon.svg qml/pictures/brightness_up_icon.svg
    qml/pictures/night_mode_icon.svg qml/pictures/restart_icon.svg qml/pictures/panel_close_icon.svg
    qml/pictures/wifi_no_signal.svg qml/pictures/wifi_signal_weak.svg
    qml/pictures/wifi_signal_moderate.svg qml/pictures/wifi_signal_strong.svg)

dalk_test(dalk_display_panel_tests
  SOURCES tests/qt_test_main.cpp tests/control_panel_test.cpp tests/alarm_screen_test.cpp
  DEPS dalk_display Qt6::Test)
