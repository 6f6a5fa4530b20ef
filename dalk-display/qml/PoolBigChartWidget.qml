import QtQuick
import Dalk.Display

// The pool widget's big-chart style: a black face of the slot's size,
// centred on the zero-size anchor at the slot's centre, holding the layout
// of that size alone. A size change swaps the layout; a new record flows
// into the shown one through its bindings. Without a record (while the
// slot is torn down) the layouts read an empty one.
Rectangle {
    id: container
    objectName: "PoolBigChartWidget"
    property var pool_record: null
    property int size: 0
    property string scene_id
    property string widget_id
    readonly property poolWidgetData record: pool_record ? pool_record : no_record
    property poolWidgetData no_record
    color: ColorPalette.black
    width: WidgetGeometry.widget_width(size)
    height: WidgetGeometry.widget_height(size)
    x: -width * 0.5
    y: -height * 0.5

    Loader {
        active: container.size === 3
        sourceComponent: PoolBigChartFull {
            objectName: "PoolBigChartFull"
            width: container.width
            height: container.height
            pool_record: container.record
            scene_id: container.scene_id
            widget_id: container.widget_id
        }
    }
    Loader {
        active: container.size === 2
        sourceComponent: PoolBigChartLarge {
            objectName: "PoolBigChartLarge"
            width: container.width
            height: container.height
            pool_record: container.record
            scene_id: container.scene_id
            widget_id: container.widget_id
        }
    }
    Loader {
        active: container.size === 1
        sourceComponent: PoolBigChartMedium {
            objectName: "PoolBigChartMedium"
            width: container.width
            height: container.height
            pool_record: container.record
            scene_id: container.scene_id
            widget_id: container.widget_id
        }
    }
    Loader {
        active: container.size === 0
        sourceComponent: PoolBigChartSmall {
            objectName: "PoolBigChartSmall"
            width: container.width
            height: container.height
            pool_record: container.record
            scene_id: container.scene_id
            widget_id: container.widget_id
        }
    }
}
