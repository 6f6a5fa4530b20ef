# The pool widget: the style branch, the overview style at four sizes with
# its sections, and the pictures both styles share.

qt_target_qml_sources(dalk_display_ui
  QML_FILES
    qml/PoolWidgetView.qml qml/PoolOverviewWidget.qml qml/PoolBigChartWidget.qml
    qml/PoolWidgetHeader.qml qml/PoolCard.qml qml/PoolHashrateSection.qml qml/PoolRewardSection.qml
    qml/PoolPayoutPanel.qml qml/PoolWorkerRow.qml qml/PoolWorkersTotalRow.qml qml/PoolWorkersSection.qml
    qml/PoolAxisLabels.qml qml/PoolOverviewFull.qml qml/PoolOverviewLarge.qml qml/PoolOverviewMedium.qml
    qml/PoolOverviewSmall.qml qml/PoolRecord.js
  RESOURCES
    qml/pictures/pool_logo.svg qml/pictures/worker_active_icon.svg qml/pictures/worker_low_icon.svg
    qml/pictures/worker_offline_icon.svg qml/pictures/worker_total_icon.svg
    qml/pictures/payout_onchain_icon.svg qml/pictures/payout_lightning_icon.svg)

dalk_test(dalk_display_pool_tests
  SOURCES tests/qt_test_main.cpp tests/pool_view_test.cpp
  DEPS dalk_display Qt6::Test)
target_sources(dalk-display-render PRIVATE tools/pool_steps.cpp)
