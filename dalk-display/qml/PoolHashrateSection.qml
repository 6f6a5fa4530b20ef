import QtQuick
import Dalk.Display
import "BoxLayout.js" as BoxLayout

// The current hashrate: the caption with the unit, the number in large type
// and "5m Average", spread from the top to the bottom padding. Centred in a
// small widget; with the chart legend dot where a chart is shown.
Item {
    id: section
    property string hashrate
    property string unit
    property real value_font_size: 0
    property bool show_legend: false
    property int size: 0
    property real padding_top: 0
    property real padding_bottom: 0
    property real padding_left: 0
    property real padding_right: 0
    readonly property real inner_width: width - padding_left - padding_right
    readonly property int alignment: size === 0 ? Text.AlignHCenter : Text.AlignLeft
    readonly property real legend_width: legend_loader.item ? 16 : 0
    readonly property var rows: [Math.max(legend_loader.item ? 8 : 0, unit_label.implicitHeight),
                                 value_label.implicitHeight, average_label.implicitHeight]
    readonly property var row_y: BoxLayout.space_between(rows, height, padding_top, padding_bottom)

    implicitWidth: padding_left + padding_right
                   + Math.max(legend_width + unit_label.implicitWidth, value_label.implicitWidth,
                              average_label.implicitWidth)
    implicitHeight: padding_top + padding_bottom + rows[0] + rows[1] + rows[2]

    Item {
        objectName: "hashrate_title_row"
        x: section.padding_left
        y: section.row_y[0]
        width: section.inner_width
        height: section.rows[0]
        Loader {
            id: legend_loader
            active: section.show_legend
            y: 12
            sourceComponent: Rectangle {
                objectName: "hashrate_legend_dot"
                width: 8
                height: 8
                color: "transparent"
                border.width: 4
                border.color: ColorPalette.violet_500
                radius: 4
            }
        }
        Text {
            id: unit_label
            objectName: "hashrate_unit_label"
            x: section.legend_width
            width: parent.width - x
            height: parent.height
            text: "Hashrate (" + section.unit + ")"
            font.pixelSize: 24
            font.weight: 400
            color: ColorPalette.grey_300
            horizontalAlignment: section.alignment
            verticalAlignment: Text.AlignTop
        }
    }
    Text {
        id: value_label
        objectName: "hashrate_value_label"
        x: section.padding_left
        y: section.row_y[1]
        width: section.inner_width
        height: section.rows[1]
        text: section.hashrate
        font.pixelSize: section.value_font_size > 0 ? section.value_font_size : 1
        font.weight: 600
        color: ColorPalette.white
        horizontalAlignment: section.alignment
        verticalAlignment: Text.AlignTop
    }
    Text {
        id: average_label
        objectName: "hashrate_average_label"
        x: section.padding_left
        y: section.row_y[2]
        width: section.inner_width
        height: section.rows[2]
        text: "5m Average"
        font.pixelSize: 24
        font.weight: 400
        color: ColorPalette.grey_300
        horizontalAlignment: section.alignment
        verticalAlignment: Text.AlignTop
    }
}
