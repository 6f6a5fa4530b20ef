import QtQuick
import Dalk.Display

// A column of value-axis labels beside the full overview's chart, top value
// first, right-aligned in `label_width`. The chart has four guide lines from
// its top to its zero line: label i stands at line i, so a shorter list
// (the hashrate scale has no zero label) still meets its lines; a longer
// list spreads over the column from top to bottom.
Item {
    id: column
    property var labels: []
    property real label_width: 0
    property string label_name
    readonly property int lines: Math.max(4, labels ? labels.length : 0)

    Repeater {
        model: column.labels
        Text {
            required property int index
            required property string modelData
            objectName: column.label_name
            width: column.label_width
            height: implicitHeight
            y: Math.max(0, column.height - implicitHeight) * index / (column.lines - 1)
            text: modelData
            font.pixelSize: 24
            font.weight: 400
            color: "#a8a8a8"
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignTop
        }
    }
}
