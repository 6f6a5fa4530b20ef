import QtQuick
import Dalk.Display

// One scene: dark grey, the empty 2 x 4 grid as black cells with 4 px gaps
// (unless the scene is one full-size widget), and one slot per widget row.
Rectangle {
    id: frame
    color: "#262626"
    property var widgets: null
    // The scene's id: with a widget's id, the key of its pictures.
    property string scene_id

    // Bumped when row 0 of `widgets` changes value, so it is read again.
    property int first_row_revision: 0
    Connections {
        target: frame.widgets
        function onDataChanged(top_left) { if (top_left.row === 0) frame.first_row_revision++; }
    }
    readonly property bool is_fullscreen: {
        frame.first_row_revision;
        if (!widgets || widgets.count !== 1) return false;
        const row = widgets.row(0);
        return row ? row.size === 3 : false;
    }

    Loader {
        objectName: "placeholder_grid"
        x: 0
        y: 0
        width: frame.width
        height: frame.height
        active: !frame.is_fullscreen
        sourceComponent: Item {
            Repeater {
                model: 2
                delegate: Item {
                    id: grid_row
                    required property int index
                    width: frame.width
                    height: frame.height
                    Repeater {
                        model: 4
                        delegate: GridCell {
                            required property int index
                            row: grid_row.index
                            col: index
                            size: 0
                        }
                    }
                }
            }
        }
    }

    Repeater {
        model: frame.widgets
        delegate: WidgetKindSwitch {
            required property var row
            required property int index
            widget: row
            widget_index: index
            scene_id: frame.scene_id
        }
    }
}
