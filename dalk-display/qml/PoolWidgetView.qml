import QtQuick
import Dalk.Display

// The pool widget's branch: a zero-size anchor at the slot's centre holding
// the container of the configured style. Data updates flow into the shown
// container; only a change of style replaces it.
Item {
    id: view
    // The key of the widget's chart pictures in the picture store.
    property string scene_id
    property string widget_id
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
            scene_id: view.scene_id
            widget_id: view.widget_id
            pool_record: view.pool_record
            size: view.size
        }
    }
    Loader {
        objectName: "pool_big_chart_branch"
        active: view.big_chart
        sourceComponent: PoolBigChartWidget {
            objectName: "PoolBigChartWidget"
            scene_id: view.scene_id
            widget_id: view.widget_id
            pool_record: view.pool_record
            size: view.size
        }
    }
}
