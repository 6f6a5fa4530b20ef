import QtQuick
import Dalk.Display

// The labels of one vertical scale, top first, spread over the column's
// height: the first at the top, the last at the bottom, equal gaps between;
// a single label stays at the top. Labels are right-aligned and end
// `padding_right` before the column's right edge.
Column {
    id: column
    property var labels: []
    property string label_name: ""
    property string suffix: ""
    property real padding_right: 0
    readonly property int count: repeater.count
    // What the column asks of the row holding it: its widest label plus the
    // padding (nothing without labels), and its labels' heights added up.
    readonly property real natural_width: {
        let widest = 0;
        for (let i = 0; i < repeater.count; ++i) {
            const label = repeater.itemAt(i);
            if (label) widest = Math.max(widest, label.implicitWidth);
        }
        return repeater.count > 0 ? widest + padding_right : 0;
    }
    readonly property real natural_height: {
        let total = 0;
        for (let i = 0; i < repeater.count; ++i) {
            const label = repeater.itemAt(i);
            if (label) total += label.implicitHeight;
        }
        return total;
    }
    spacing: count > 1 ? Math.max(0, (height - natural_height) / (count - 1)) : 0

    Repeater {
        id: repeater
        model: column.labels
        PoolAxisLabel {
            required property string modelData
            objectName: column.label_name
            text: modelData + column.suffix
            width: Math.max(0, column.width - column.padding_right)
            horizontalAlignment: Text.AlignRight
        }
    }
}
