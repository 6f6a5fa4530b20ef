# Charts and the data rows of the ticker, statistics, blockchain data, pool
# and remote widgets.

# Chart documents, statistics and pool texts: no Qt.
dalk_library(dalk_display_stats
  SOURCES src/charts/chart_svg.cpp src/charts/stats_texts.cpp src/charts/pool_data.cpp
  DEPS dalk_display_text dalk_time
  PRIVATE_DEPS fmt::fmt)

dalk_test(dalk_display_stats_tests
  SOURCES tests/charts/chart_svg_test.cpp tests/charts/stats_texts_test.cpp tests/charts/pool_data_test.cpp
  DEPS dalk_display_stats)

# Rasterising into pictures: Qt.
dalk_library(dalk_display_charts
  SOURCES include/dalk/display/ui/charts.hpp src/charts/render.cpp
  DEPS dalk_display_stats dalk_display_ui Qt6::Gui
  PRIVATE_DEPS Qt6::Svg fmt::fmt)

dalk_test(dalk_display_charts_tests
  SOURCES tests/qt_test_main.cpp tests/charts/chart_render_test.cpp
  DEPS dalk_display dalk_display_charts Qt6::Test)

# Draws every chart variant onto one PNG sheet.
add_executable(dalk-display-chart-sheet tools/chart_sheet.cpp)
target_link_libraries(dalk-display-chart-sheet PRIVATE dalk_display dalk_display_charts)

dalk_benchmark(dalk_display_chart_bench
  SOURCES bench/chart_bench.cpp bench/ui_bench_main.cpp
  DEPS dalk_display dalk_display_charts)

# The display controller's methods for these widgets.
target_sources(dalk_display PRIVATE src/charts/data_rows_controller.cpp)
target_link_libraries(dalk_display PUBLIC dalk_display_stats PRIVATE dalk_display_charts)
if(TARGET dalk_display_charts_tests)
  target_sources(dalk_display_charts_tests PRIVATE tests/charts/data_rows_test.cpp
    tests/charts/chart_sheet_tool_test.cpp)
  target_compile_definitions(dalk_display_charts_tests PRIVATE
    DALK_CHART_SHEET_TOOL="$<TARGET_FILE:dalk-display-chart-sheet>")
  add_dependencies(dalk_display_charts_tests dalk-display-chart-sheet)
endif()
