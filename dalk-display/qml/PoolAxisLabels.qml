import QtQuick
import Dalk.Display

// A column of value-axis labels beside a pool chart, top value first,
// right-aligned in `label_width`, each followed by `suffix`. The chart has
// four guide lines from its top to its zero line: label i stands at line
// i, so a shorter list (the hashrate scale has no zero label) still meets
// its lines; a longer list spreads over the column from top to bottom.
Item {
    id: column
    property var labels: []
    property real label_width: 0
    property string label_name
    property string suffix: ""
    // Where a label too wide for `label_width` must stop growing to the
    // left (the widget's edge); past it the label ends further right.
    // Unset, it only grows to the left.
    property real left_limit: -Infinity
    readonly property int lines: Math.max(4, labels ? labels.length : 0)
    readonly property int count: repeater.count
    // What the column asks of a row holding it: its widest label and its
    // labels' heights added up.
    readonly property real natural_width: {
        let widest = 0;
        for_each_label(label => widest = Math.max(widest, label.implicitWidth));
        return widest;
    }
    readonly property real natural_height: {
        let total = 0;
        for_each_label(label => total += label.implicitHeight);
        return total;
    }
    function for_each_label(visit) {
        for (let i = 0; i < repeater.count; ++i) {
            const label = repeater.itemAt(i);
            if (label) visit(label);
        }
    }

    Repeater {
        id: repeater
        model: column.labels
        Text {
            required property int index
            required property string modelData
            objectName: column.label_name
            width: isFinite(column.left_limit) ? Math.max(column.label_width, implicitWidth) : column.label_width
            x: isFinite(column.left_limit) ? Math.max(column.left_limit, column.label_width - width) : 0
            height: implicitHeight
            y: Math.max(0, column.height - implicitHeight) * index / (column.lines - 1)
            text: modelData + column.suffix
            font.pixelSize: 24
            font.weight: 400
            color: ColorPalette.grey_300
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignTop
        }
    }
}
