import QtQuick
import Dalk.Display

// The blockchain data widget: a black face of the widget's size showing the
// layout of that size alone; a size change swaps the layout.
Rectangle {
    id: switcher
    // The row's blockchain record (`Item` already owns `data`).
    property var record: null
    property int size: 0
    // The key of the widget's charts.
    property string scene_id
    property string widget_id
    color: "#000000"
    width: WidgetGeometry.widget_width(size)
    height: WidgetGeometry.widget_height(size)

    Loader {
        active: switcher.size === 0
        width: switcher.width
        height: switcher.height
        sourceComponent: BlockchainDataStacked {
            objectName: "BlockchainDataSmall"
            size: switcher.size
        }
    }
    Loader {
        active: switcher.size === 1
        width: switcher.width
        height: switcher.height
        sourceComponent: BlockchainDataMedium {
            objectName: "BlockchainDataMedium"
            size: switcher.size
        }
    }
    Loader {
        active: switcher.size === 2
        width: switcher.width
        height: switcher.height
        sourceComponent: BlockchainDataStacked {
            objectName: "BlockchainDataLarge"
            size: switcher.size
            record: switcher.record
            scene_id: switcher.scene_id
            widget_id: switcher.widget_id
        }
    }
    Loader {
        active: switcher.size === 3
        width: switcher.width
        height: switcher.height
        sourceComponent: BlockchainDataFull {
            objectName: "BlockchainDataFull"
            size: switcher.size
            record: switcher.record
            scene_id: switcher.scene_id
            widget_id: switcher.widget_id
        }
    }
}
