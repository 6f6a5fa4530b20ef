import QtQuick
import Dalk.Display

// The labels of one vertical scale, top first, right-aligned, ending
// `padding_right` before the column's right edge. The column has `slots`
// evenly spread places (at least one per label): the first at the top, the
// last at the bottom; label i takes place i. The chart's three-division
// grid has four lines, and its hashrate scale has no zero label, so its
// three labels stay on their lines instead of spreading to the bottom.
Item {
    id: column
    property var labels: []
    property string label_name: ""
    property string suffix: ""
    property real padding_right: 0
    property int slots: 0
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
    readonly property int places: Math.max(slots, count)

    Repeater {
        id: repeater
        model: column.labels
        PoolAxisLabel {
            required property int index
            required property string modelData
            objectName: column.label_name
            text: modelData + column.suffix
            width: Math.max(0, column.width - column.padding_right)
            y: column.places > 1 ? Math.max(0, column.height - implicitHeight) * index / (column.places - 1) : 0
            horizontalAlignment: Text.AlignRight
        }
    }
}
