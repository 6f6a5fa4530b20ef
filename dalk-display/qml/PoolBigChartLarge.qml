import QtQuick
import Dalk.Display
import "BoxLayout.js" as BoxLayout

// The large big-chart layout. Top to bottom: the header with the account
// name, the 5-minute hashrate and the active workers on one line, and the
// worker chart between its hashrate scale (left) and worker scale (right).
// Width the chart row does not need goes in equal shares to the chart and
// to each scale that has labels.
Item {
    id: face
    property poolWidgetData pool_record
    // The key of the widget's pictures.
    property string scene_id
    property string widget_id
    readonly property real chart_height: 345
    readonly property real chart_top: 21

    PoolWidgetHeader {
        id: header
        objectName: "PoolWidgetHeader"
        x: 16
        y: 8
        width: face.width - 32
        height: implicitHeight
        account_name: face.pool_record.account_name
        show_account_name: true
        title_font_size: 20
    }
    // Held at one line of text; it never takes spare height.
    Item {
        id: stats_row
        objectName: "stats_row"
        x: 16
        y: header.y + header.height
        width: face.width - 32
        height: Math.max(hashrate_pair.implicitHeight, workers_pair.implicitHeight)
        PoolStatPair {
            id: hashrate_pair
            objectName: "hashrate_pair"
            width: implicitWidth
            height: stats_row.height
            label_name: "hashrate_label"
            label_text: "5m HR (" + face.pool_record.current_hashrate_unit + "):"
            value_name: "hashrate_value"
            value_text: face.pool_record.current_hashrate_text
            value_color: ColorPalette.violet_500
        }
        PoolStatPair {
            id: workers_pair
            objectName: "workers_pair"
            x: hashrate_pair.width + 16
            width: implicitWidth
            height: stats_row.height
            label_name: "workers_label"
            label_text: "Active Workers:"
            value_name: "workers_value"
            value_text: face.pool_record.worker_texts.active
            value_color: ColorPalette.cyan
        }
    }
    Item {
        id: chart_row
        objectName: "chart_row"
        x: 16
        y: stats_row.y + stats_row.height
        width: face.width - 32
        height: face.chart_top + Math.max(face.chart_height, left_axis.natural_height, right_axis.natural_height)
        // A scale is as wide as its widest label (the hashrate scale 4 px
        // more); without labels it takes no width at all.
        readonly property real left_width: left_axis.count > 0 ? left_axis.natural_width + 4 : 0
        readonly property var widths: BoxLayout.stretch([
            { minimum: left_width, natural: left_width, maximum: left_axis.count > 0 ? Infinity : left_width },
            { minimum: 0, natural: chart_image.implicitWidth, maximum: Infinity },
            { minimum: right_axis.natural_width, natural: right_axis.natural_width,
              maximum: right_axis.count > 0 ? Infinity : right_axis.natural_width }
        ], width)
        PoolAxisLabels {
            id: left_axis
            objectName: "left_axis_column"
            y: face.chart_top
            width: chart_row.widths[0]
            height: chart_row.height - face.chart_top
            label_width: Math.max(0, width - 4)
            labels: face.pool_record.hashrate_axis_labels
            label_name: "PoolLargeHashrateAxisLabel"
        }
        Item {
            id: chart_area
            objectName: "chart_area"
            x: chart_row.widths[0]
            y: face.chart_top
            width: chart_row.widths[1]
            height: face.chart_height
            WidgetPicture {
                id: chart_image
                objectName: "chart_image"
                scene_id: face.scene_id
                widget_id: face.widget_id
                name: "workers_chart_big_large"
                width: implicitWidth
                height: implicitHeight
                x: (chart_area.width - width) * 0.5
                y: (chart_area.height - height) * 0.5
            }
        }
        PoolAxisLabels {
            id: right_axis
            objectName: "right_axis_column"
            x: chart_row.widths[0] + chart_row.widths[1]
            y: face.chart_top
            width: chart_row.widths[2]
            height: chart_row.height - face.chart_top
            label_width: width
            labels: face.pool_record.worker_axis_labels
            label_name: "PoolLargeWorkerAxisLabel"
        }
    }
}
