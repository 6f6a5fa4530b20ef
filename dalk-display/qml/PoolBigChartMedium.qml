import QtQuick
import Dalk.Display
import "BoxLayout.js" as BoxLayout

// The medium big-chart layout: the header at the left of the top row and
// the hashrate with its unit and the active workers at its right; under it
// the worker chart, 160 px high, between its hashrate scale (left) and
// worker scale (right). Width the chart row does not need goes in equal
// shares to the chart and to each scale that has labels; the picture is
// scaled to fit its box.
Item {
    id: face
    property poolWidgetData pool_record
    // The key of the widget's pictures.
    property string scene_id
    property string widget_id
    readonly property real chart_height: 160

    Item {
        id: top_row
        objectName: "top_row"
        x: 16
        y: 8
        width: face.width - 32
        height: Math.max(header.implicitHeight, hashrate_pair.implicitHeight, workers_pair.implicitHeight)
        PoolWidgetHeader {
            id: header
            objectName: "PoolWidgetHeader"
            width: implicitWidth
            height: top_row.height
            title_font_size: 20
            top_offset: 0
        }
        Item {
            id: stats_row
            objectName: "stats_row"
            width: hashrate_pair.width + 20 + workers_pair.width
            x: top_row.width - width
            height: top_row.height
            PoolStatPair {
                id: hashrate_pair
                objectName: "hashrate_pair"
                width: implicitWidth
                height: stats_row.height
                value_first: true
                gap: 5
                value_name: "hashrate_value"
                value_text: face.pool_record.current_hashrate_text
                value_color: ColorPalette.violet_500
                label_name: "hashrate_unit_label"
                label_text: face.pool_record.current_hashrate_unit
            }
            PoolStatPair {
                id: workers_pair
                objectName: "workers_pair"
                x: hashrate_pair.width + 20
                width: implicitWidth
                height: stats_row.height
                value_first: true
                gap: 5
                value_name: "workers_value"
                value_text: face.pool_record.worker_texts.active
                value_color: ColorPalette.cyan
                label_name: "workers_label"
                label_text: "Workers"
            }
        }
    }
    Item {
        id: chart_row
        objectName: "chart_row"
        x: 16
        y: top_row.y + top_row.height
        width: face.width - 32
        height: Math.max(face.chart_height, left_axis.natural_height, right_axis.natural_height)
        // A scale is as wide as its widest label (the hashrate scale 4 px
        // more); without labels it takes no width at all.
        readonly property real left_width: left_axis.count > 0 ? left_axis.natural_width + 4 : 0
        readonly property var widths: BoxLayout.stretch([
            { minimum: left_width, natural: left_width, maximum: left_axis.count > 0 ? Infinity : left_width },
            { minimum: 0, natural: picture.implicitWidth, maximum: Infinity },
            { minimum: right_axis.natural_width, natural: right_axis.natural_width,
              maximum: right_axis.count > 0 ? Infinity : right_axis.natural_width }
        ], width)
        PoolAxisLabels {
            id: left_axis
            objectName: "left_axis_column"
            width: chart_row.widths[0]
            height: chart_row.height
            label_width: Math.max(0, width - 4)
            labels: face.pool_record.hashrate_axis_labels
            label_name: "PoolMediumHashrateAxisLabel"
        }
        // The picture keeps its proportions inside this box, centred.
        Item {
            id: chart_box
            objectName: "chart_image"
            x: chart_row.widths[0]
            width: chart_row.widths[1]
            height: face.chart_height
            readonly property real scale_to_fit: picture.implicitWidth > 0 && picture.implicitHeight > 0
                ? Math.min(width / picture.implicitWidth, height / picture.implicitHeight) : 0
            WidgetPicture {
                id: picture
                objectName: "chart_picture"
                scene_id: face.scene_id
                widget_id: face.widget_id
                name: "workers_chart_big_medium"
                smooth_scaling: true
                width: implicitWidth * chart_box.scale_to_fit
                height: implicitHeight * chart_box.scale_to_fit
                x: (chart_box.width - width) * 0.5
                y: (chart_box.height - height) * 0.5
            }
        }
        PoolAxisLabels {
            id: right_axis
            objectName: "right_axis_column"
            x: chart_row.widths[0] + chart_row.widths[1]
            width: chart_row.widths[2]
            height: chart_row.height
            label_width: width
            labels: face.pool_record.worker_axis_labels
            label_name: "PoolMediumWorkerAxisLabel"
        }
    }
}
