import QtQuick
import Dalk.Display

// The full-screen big-chart layout. Top to bottom: the header with the
// account name, the 5-minute hashrate and the active workers on one line;
// the worker chart between its hashrate scale (left) and worker scale
// (right), with the completed payouts marked over it; the time scale under
// the chart, spanning exactly the chart's width.
Item {
    id: face
    property poolWidgetData pool_record
    // The key of the widget's pictures.
    property string scene_id
    property string widget_id
    readonly property real hashrate_column_width: 120
    readonly property real chart_width: 1054
    readonly property real chart_height: 370
    readonly property real worker_column_width: 74

    Item {
        id: stats_row
        objectName: "stats_row"
        x: 16
        width: face.width - 32
        height: Math.max(header.implicitHeight, hashrate_pair.implicitHeight, workers_pair.implicitHeight)
        PoolWidgetHeader {
            id: header
            objectName: "PoolWidgetHeader"
            width: implicitWidth
            height: stats_row.height
            account_name: face.pool_record.account_name
            show_account_name: true
        }
        PoolStatPair {
            id: hashrate_pair
            objectName: "hashrate_pair"
            x: header.width + 24
            width: implicitWidth
            height: stats_row.height
            padding_top: 16
            label_name: "hashrate_label"
            label_text: "5m HR (" + face.pool_record.current_hashrate_unit + "):"
            value_name: "hashrate_value"
            value_text: face.pool_record.current_hashrate_text
            value_color: ColorPalette.violet_500
        }
        PoolStatPair {
            id: workers_pair
            objectName: "workers_pair"
            x: hashrate_pair.x + hashrate_pair.width + 24
            width: implicitWidth
            height: stats_row.height
            padding_top: 16
            label_name: "workers_label"
            label_text: "Active Workers:"
            value_name: "workers_value"
            value_text: face.pool_record.worker_texts.active
            value_color: ColorPalette.cyan
        }
    }
    // The three columns have fixed widths; the row is as tall as the chart
    // unless a scale's labels need more.
    Item {
        id: chart_row
        objectName: "chart_row"
        x: 16
        y: stats_row.height
        width: face.width - 32
        height: Math.max(face.chart_height, left_axis.natural_height, right_axis.natural_height)
        PoolAxisLabels {
            id: left_axis
            objectName: "left_axis_column"
            width: face.hashrate_column_width
            height: chart_row.height
            label_width: 98
            // A label wider than its place would be cut by the screen's
            // edge and read as another number: it moves towards the chart.
            left_limit: -16
            labels: face.pool_record.hashrate_axis_labels
            suffix: " " + face.pool_record.hashrate_history_unit
            label_name: "PoolChartHashrateAxisLabel"
        }
        Item {
            id: chart_area
            objectName: "chart_area"
            x: face.hashrate_column_width
            width: face.chart_width
            height: face.chart_height
            WidgetPicture {
                objectName: "chart_image"
                scene_id: face.scene_id
                widget_id: face.widget_id
                name: "workers_chart_big_full"
                width: implicitWidth
                height: implicitHeight
                x: (chart_area.width - width) * 0.5
                y: (chart_area.height - height) * 0.5
            }
            Repeater {
                model: face.pool_record.payout_markers
                PoolChartPayoutMarker {
                    objectName: "PoolChartPayoutMarker"
                    chart_width: chart_area.width
                    chart_height: chart_area.height
                }
            }
        }
        PoolAxisLabels {
            id: right_axis
            objectName: "right_axis_column"
            x: face.hashrate_column_width + face.chart_width
            width: face.worker_column_width
            height: chart_row.height
            label_width: 74
            labels: face.pool_record.worker_axis_labels
            label_name: "PoolChartWorkerAxisLabel"
        }
    }
    // Takes the height left under the chart; none without labels.
    PoolLabelRow {
        id: time_axis_row
        objectName: "time_axis_row"
        x: 16
        y: chart_row.y + chart_row.height
        width: face.width - 32
        height: count > 0 ? Math.max(0, face.height - y) : 0
        padding_left: face.hashrate_column_width
        padding_right: face.worker_column_width
        labels: face.pool_record.time_axis_labels
        label_name: "PoolChartTimeAxisLabel"
    }
}
