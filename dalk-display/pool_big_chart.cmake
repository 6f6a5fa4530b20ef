# The pool widget's big-chart style: the four size layouts of its container
# and the parts only they use (value pairs, time scale, payout markers).

qt_target_qml_sources(dalk_display_ui
  QML_FILES
    qml/PoolBigChartFull.qml qml/PoolBigChartLarge.qml qml/PoolBigChartMedium.qml qml/PoolBigChartSmall.qml
    qml/PoolStatPair.qml qml/PoolLabelRow.qml qml/PoolChartPayoutMarker.qml)

dalk_test(dalk_display_pool_big_chart_tests
  SOURCES tests/qt_test_main.cpp tests/pool_big_chart_test.cpp
  DEPS dalk_display Qt6::Test)
