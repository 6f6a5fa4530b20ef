import QtQuick
import Dalk.Display
import "BoxLayout.js" as BoxLayout

// The workers card: "Workers", the optional total, then the active, low and
// offline counts beside their state pictures, spread over the card's fixed
// height. The section reports the card plus its outer padding as its size.
Item {
    id: section
    property var workers: null
    property real padding_inner: 0
    property real padding_outer: 0
    property real panel_height: 0
    property real panel_width: 0
    property bool show_total: false
    readonly property real row_width: panel_width - 2 * padding_inner
    readonly property var total_row: total_repeater.count > 0 ? total_repeater.itemAt(0) : null
    readonly property var cells: {
        var list = [title.implicitHeight];
        if (total_row) list.push(total_row.implicitHeight);
        return list.concat([active_row.implicitHeight, low_row.implicitHeight, offline_row.implicitHeight]);
    }
    readonly property var cell_y: BoxLayout.space_between(cells, panel_height, padding_inner, padding_inner)
    readonly property int first_state_cell: total_row ? 2 : 1

    function count(name) { return workers ? workers[name] : "" }

    implicitWidth: panel_width + 2 * padding_outer
    implicitHeight: panel_height + 2 * padding_outer

    Rectangle {
        objectName: "workers_card"
        x: section.padding_outer
        y: section.padding_outer
        width: section.panel_width
        height: section.panel_height
        color: ColorPalette.grey_950
        border.width: 1
        border.color: ColorPalette.grey_800
        radius: 8

        Text {
            id: title
            objectName: "workers_title"
            x: section.padding_inner
            y: section.cell_y[0]
            width: section.row_width
            height: section.cells[0]
            text: "Workers"
            font.pixelSize: 24
            font.weight: 400
            color: ColorPalette.grey_300
            verticalAlignment: Text.AlignVCenter
        }
        Repeater {
            id: total_repeater
            model: section.show_total ? 1 : 0
            PoolWorkersTotalRow {
                x: section.padding_inner
                y: section.cell_y[1]
                width: section.row_width
                height: section.cells[1] || 0
                count: section.count("total")
            }
        }
        PoolWorkerRow {
            id: active_row
            objectName: "workers_active_row"
            x: section.padding_inner
            y: section.cell_y[section.first_state_cell]
            width: section.row_width
            height: section.cells[section.first_state_cell]
            icon: "pictures/worker_active_icon.svg"
            count: section.count("active")
        }
        PoolWorkerRow {
            id: low_row
            objectName: "workers_low_row"
            x: section.padding_inner
            y: section.cell_y[section.first_state_cell + 1]
            width: section.row_width
            height: section.cells[section.first_state_cell + 1]
            icon: "pictures/worker_low_icon.svg"
            count: section.count("low")
        }
        PoolWorkerRow {
            id: offline_row
            objectName: "workers_offline_row"
            x: section.padding_inner
            y: section.cell_y[section.first_state_cell + 2]
            width: section.row_width
            height: section.cells[section.first_state_cell + 2]
            icon: "pictures/worker_offline_icon.svg"
            count: section.count("offline")
        }
    }
}
