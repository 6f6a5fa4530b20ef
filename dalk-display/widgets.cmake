# The remote image and remote widget views and the blockchain data widget.

qt_target_qml_sources(dalk_display_ui
  QML_FILES
    qml/RemoteContentView.qml qml/RemoteImageWidgetView.qml qml/RemoteWidgetView.qml
    qml/BlockchainDataSizeSwitch.qml qml/BlockchainDataStacked.qml qml/BlockchainDataMedium.qml qml/DifficultyView.qml
    qml/BlockchainMetricCard.qml qml/CardTitle.qml qml/ChangeBadge.qml
    qml/BlockchainDataFull.qml qml/BlockchainChartCard.qml qml/BlockchainMetricRow.qml
  RESOURCES
    qml/pictures/pickaxe_icon.svg qml/pictures/hash_price_icon.svg qml/pictures/hashrate_icon.svg)

dalk_test(dalk_display_widget_tests
  SOURCES tests/qt_test_main.cpp tests/remote_view_test.cpp tests/blockchain_view_test.cpp
    tests/picture_store_test.cpp
  DEPS dalk_display Qt6::Test)
target_sources(dalk-display-render PRIVATE tools/widget_steps.cpp)
