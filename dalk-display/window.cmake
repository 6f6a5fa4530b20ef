# The main window's layers, screens, page templates and pictures, and their
# tests.

qt_target_qml_sources(dalk_display_ui
  QML_FILES
    qml/SceneBranch.qml qml/PreviewBranch.qml qml/UpgradeScreen.qml qml/ConnectionScreen.qml
    qml/ControlPanel.qml qml/AlarmBranch.qml qml/OverlayLayer.qml qml/StatusOverlay.qml
    qml/SetupScreen.qml qml/WifiStatusTemplate.qml qml/AccessInfoTemplate.qml
    qml/StatusScreenTemplate.qml qml/UpdateIconRow.qml qml/DownloadProgressTemplate.qml
  RESOURCES
    qml/pictures/logo.svg qml/pictures/close_icon.svg qml/pictures/reset_illustration.svg
    qml/pictures/bell_icon.svg qml/pictures/setup_picture.svg qml/pictures/wifi_icon.svg
    qml/pictures/wifi_problem_icon.svg qml/pictures/ready_picture.svg qml/pictures/restart_picture.svg
    qml/pictures/computer_to_device_picture.svg qml/pictures/swipe_up_icon.svg
    qml/pictures/tools_icon.svg qml/pictures/check_icon.svg qml/pictures/failed_icon.svg)

dalk_test(dalk_display_window_tests
  SOURCES tests/qt_test_main.cpp tests/window_test.cpp
  DEPS dalk_display Qt6::Test)
