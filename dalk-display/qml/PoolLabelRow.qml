import QtQuick
import Dalk.Display

// The labels of the time scale, earliest first, spread between the row's
// paddings: the first starts at the left padding, the last ends at the
// right one, equal gaps between; a single label stays at the start. Each
// label is as wide as its text and as tall as the row.
Row {
    id: row
    property var labels: []
    property string label_name: ""
    readonly property int count: repeater.count
    readonly property real natural_width: {
        let total = 0;
        for (let i = 0; i < repeater.count; ++i) {
            const label = repeater.itemAt(i);
            if (label) total += label.implicitWidth;
        }
        return total;
    }
    spacing: count > 1 ? Math.max(0, (width - leftPadding - rightPadding - natural_width) / (count - 1)) : 0

    Repeater {
        id: repeater
        model: row.labels
        PoolAxisLabel {
            required property string modelData
            objectName: row.label_name
            text: modelData
            height: row.height
        }
    }
}
