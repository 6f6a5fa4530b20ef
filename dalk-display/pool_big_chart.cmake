# The pool widget's big-chart style: its container, the four size layouts
# and the parts they share (scale label columns, the time scale, value
# pairs, payout markers).

qt_target_qml_sources(dalk_display_ui
  QML_FILES
    qml/PoolBigChartWidget.qml qml/PoolBigChartFull.qml qml/PoolBigChartLarge.qml
    qml/PoolBigChartMedium.qml qml/PoolBigChartSmall.qml qml/PoolStatPair.qml
    qml/PoolAxisLabel.qml qml/PoolLabelColumn.qml qml/PoolLabelRow.qml qml/PoolLayout.js
    qml/PoolChartPayoutMarker.qml)

dalk_test(dalk_display_pool_big_chart_tests
  SOURCES tests/qt_test_main.cpp tests/pool_big_chart_test.cpp
  DEPS dalk_display Qt6::Test)
