import QtQuick
import Dalk.Display

// The overview style of the pool widget: a black face of the widget's size,
// centred on its anchor, showing the variant of that size alone; a size
// change swaps the variant, a data update keeps it.
Rectangle {
    id: container
    property string scene_id
    property string widget_id
    property var pool_record: null
    property int size: 0
    color: ColorPalette.black
    width: WidgetGeometry.widget_width(size)
    height: WidgetGeometry.widget_height(size)
    x: -width * 0.5
    y: -height * 0.5

    Loader {
        active: container.size === 3
        width: container.width
        height: container.height
        sourceComponent: PoolOverviewFull {
            objectName: "PoolOverviewFull"
            scene_id: container.scene_id
            widget_id: container.widget_id
            pool_record: container.pool_record
            size: container.size
        }
    }
    Loader {
        active: container.size === 2
        width: container.width
        height: container.height
        sourceComponent: PoolOverviewLarge {
            objectName: "PoolOverviewLarge"
            scene_id: container.scene_id
            widget_id: container.widget_id
            pool_record: container.pool_record
            size: container.size
        }
    }
    Loader {
        active: container.size === 1
        width: container.width
        height: container.height
        sourceComponent: PoolOverviewMedium {
            objectName: "PoolOverviewMedium"
            pool_record: container.pool_record
            size: container.size
        }
    }
    Loader {
        active: container.size === 0
        width: container.width
        height: container.height
        sourceComponent: PoolOverviewSmall {
            objectName: "PoolOverviewSmall"
            pool_record: container.pool_record
            size: container.size
        }
    }
}
