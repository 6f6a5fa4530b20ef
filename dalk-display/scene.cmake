# The scene view: scene cycling and swiping, the widget frame and slots, and
# the clock, ticker and block-height widgets with their pictures.

# The ticker's large price is drawn from glyph masks kept between frames.
target_sources(dalk_display_ui PRIVATE
  include/dalk/display/ui/cached_glyph_text.hpp src/ui/cached_glyph_text.cpp)
qt_target_qml_sources(dalk_display_ui
  QML_FILES
    qml/SceneView.qml qml/SceneCycler.qml qml/SceneIndex.js qml/SwipeRecognizer.qml
    qml/SlideSceneLayout.qml qml/FadeSceneLayout.qml qml/WidgetFrame.qml qml/GridCell.qml
    qml/WidgetKindSwitch.qml qml/BlockHeightWidgetView.qml qml/ClockWidgetView.qml qml/ClockTexts.js
    qml/ClockFaceRound.qml qml/ClockFaceRect.qml qml/ClockFaceDigital.qml qml/TickerWidgetView.qml
  RESOURCES
    qml/pictures/round_dial_large.svg qml/pictures/round_dial_small.svg
    qml/pictures/rect_dial_small.svg qml/pictures/rect_dial_medium.svg qml/pictures/rect_dial_large.svg
    qml/pictures/rect_dial_full.svg qml/pictures/hub_cap.svg qml/pictures/seconds_hub.svg
    qml/pictures/centre_dot.svg qml/pictures/centre_circle.svg qml/pictures/alarm_clock_icon.svg
    qml/pictures/alarm_clock_icon_light.svg qml/pictures/cube_icon.svg qml/pictures/bitcoin_logo.svg)

dalk_test(dalk_display_scene_tests
  SOURCES tests/qt_test_main.cpp tests/scene_view_test.cpp tests/widget_views_test.cpp tests/scene_render_test.cpp
  DEPS dalk_display Qt6::Test)
if(TARGET dalk_display_scene_tests)
  target_compile_definitions(dalk_display_scene_tests PRIVATE
    DALK_RENDER_TOOL="$<TARGET_FILE:dalk-display-render>")
  add_dependencies(dalk_display_scene_tests dalk-display-render)
endif()
target_sources(dalk-display-render PRIVATE tools/scene_steps.cpp)
