import QtQuick
import Dalk.Display

// The pool widget's branch: a zero-size anchor at the slot's centre holding
// the container of the configured style. Data updates flow into the shown
// container; only a change of style replaces it.
Item {
    id: view
    property var pool_record: null
    property int size: 0
    readonly property bool big_chart: pool_record ? pool_record.pool_style !== 0 : false
    width: 0
    height: 0

    Loader {
        objectName: "pool_overview_branch"
        active: !view.big_chart
        sourceComponent: PoolOverviewWidget {
            objectName: "PoolOverviewWidget"
            pool_record: view.pool_record
            size: view.size
        }
    }
    Loader {
        objectName: "pool_big_chart_branch"
        active: view.big_chart
        sourceComponent: PoolBigChartWidget {
            objectName: "PoolBigChartWidget"
            pool_record: view.pool_record
            size: view.size
        }
    }
}
