import QtQuick
import Dalk.Display

// One widget slot: a black tile at the widget's grid place and size, holding
// the view of the widget's kind. A view is built when its kind becomes
// current and stays while row updates flow into it through bindings. The
// views of the kinds the default scenes do not show are named by file, so
// that their types are loaded only when a scene first shows such a widget.
Rectangle {
    id: slot
    objectName: "widget_slot"
    property var widget: null
    property int widget_index: 0
    // The key of the widget's pictures: WidgetPicture { scene_id; widget_id; name }.
    property string scene_id
    readonly property string widget_id: widget ? widget.id : ""
    readonly property int kind: widget ? widget.kind : -1
    readonly property int size: widget ? widget.size : 0
    color: "#000000"
    width: WidgetGeometry.widget_width(size)
    height: WidgetGeometry.widget_height(size)
    x: (widget ? widget.col : 0) * (WidgetGeometry.widget_width(0) + 4)
    y: (widget ? widget.row : 0) * (WidgetGeometry.widget_height(0) + 4)

    Loader {
        objectName: "clock_branch"
        active: slot.kind === 0
        x: slot.width * 0.5
        y: slot.height * 0.5
        width: 0
        height: 0
        sourceComponent: ClockWidgetView {
            objectName: "clock_widget"
            settings: slot.widget.clock
            time: slot.widget.clock.time
            size: slot.size
            scene_id: slot.scene_id
            widget_id: slot.widget_id
        }
    }
    Loader {
        objectName: "ticker_branch"
        active: slot.kind === 1
        x: (slot.width - (item ? item.width : 0)) * 0.5
        y: (slot.height - (item ? item.height : 0)) * 0.5
        sourceComponent: TickerWidgetView {
            objectName: "ticker_widget"
            ticker: slot.widget.ticker_btc
            size: slot.size
            scene_id: slot.scene_id
            widget_id: slot.widget_id
        }
    }
    Loader {
        objectName: "block_height_branch"
        active: slot.kind === 2
        x: (slot.width - (item ? item.width : 0)) * 0.5
        y: (slot.height - (item ? item.height : 0)) * 0.5
        sourceComponent: BlockHeightWidgetView {
            objectName: "block_height_widget"
            options: slot.widget.block_height
            size: slot.size
        }
    }
    Loader {
        objectName: "pool_branch"
        active: slot.kind === 3
        x: slot.width * 0.5
        y: slot.height * 0.5
        width: 0
        height: 0
        source: "PoolWidgetView.qml"
        onLoaded: {
            item.objectName = "pool_widget";
            item.scene_id = Qt.binding(() => slot.scene_id);
            item.widget_id = Qt.binding(() => slot.widget_id);
            item.pool_record = Qt.binding(() => slot.widget.pool);
            item.size = Qt.binding(() => slot.size);
        }
    }
    Loader {
        objectName: "remote_image_branch"
        active: slot.kind === 4
        width: slot.width
        height: slot.height
        source: "RemoteImageWidgetView.qml"
        onLoaded: {
            item.objectName = "remote_image_widget";
            item.content = Qt.binding(() => slot.widget.remote_image);
            item.scene_id = Qt.binding(() => slot.scene_id);
            item.widget_id = Qt.binding(() => slot.widget_id);
        }
    }
    Loader {
        objectName: "blockchain_branch"
        active: slot.kind === 5
        x: (slot.width - (item ? item.width : 0)) * 0.5
        y: (slot.height - (item ? item.height : 0)) * 0.5
        source: "BlockchainDataSizeSwitch.qml"
        onLoaded: {
            item.objectName = "blockchain_widget";
            item.record = Qt.binding(() => slot.widget.blockchain_data);
            item.size = Qt.binding(() => slot.size);
            item.scene_id = Qt.binding(() => slot.scene_id);
            item.widget_id = Qt.binding(() => slot.widget_id);
        }
    }
    Loader {
        objectName: "remote_widget_branch"
        active: slot.kind === 6
        width: slot.width
        height: slot.height
        source: "RemoteWidgetView.qml"
        onLoaded: {
            item.objectName = "remote_widget";
            item.content = Qt.binding(() => slot.widget.remote_widget);
            item.scene_id = Qt.binding(() => slot.scene_id);
            item.widget_id = Qt.binding(() => slot.widget_id);
        }
    }
}
