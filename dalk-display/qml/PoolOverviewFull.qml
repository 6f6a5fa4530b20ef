import QtQuick
import Dalk.Display
import "PoolRecord.js" as PoolRecord

// Full overview on a 4 x 3 grid (16 px padding left, right and bottom, 8 px
// between cells): the header; the hashrate, payout and reward cards; the
// workers card in the last column over the two lower rows; and under the
// cards the worker-over-hashrate chart between its two label columns.
Item {
    id: variant
    property string scene_id
    property string widget_id
    property var pool_record: null
    property int size: 0

    // Columns: the workers card keeps its width, the other three share the
    // rest equally.
    readonly property real column_width: Math.max(0, (width - 32 - 3 * 8 - workers.implicitWidth) / 3)
    function column_x(column) { return 16 + column * (column_width + 8) }
    // Rows: the cards are 163 high and the chart row 214. The workers card
    // spans both and is taller than they are together, so the lower row
    // grows to fit it and the header row gets what is left; the chart stays
    // 214 high at the top of its row so its labels meet its guide lines.
    readonly property real chart_height: 214
    readonly property real lower_row: Math.max(chart_height, workers.implicitHeight - 8 - 163)
    readonly property real header_row: Math.max(0, height - 16 - 2 * 8 - 163 - lower_row)
    readonly property real cards_y: header_row + 8
    readonly property real chart_y: cards_y + 163 + 8

    PoolWidgetHeader {
        objectName: "PoolWidgetHeader"
        x: variant.column_x(0)
        width: variant.column_width
        height: variant.header_row
        show_account_name: true
        account_name: PoolRecord.text(variant.pool_record, "account_name")
    }
    PoolCard {
        objectName: "hashrate_card"
        x: variant.column_x(0)
        y: variant.cards_y
        width: variant.column_width
        height: 163
        PoolHashrateSection {
            objectName: "PoolHashrateSection"
            width: parent.width
            height: 163
            hashrate: PoolRecord.text(variant.pool_record, "current_hashrate_text")
            unit: PoolRecord.text(variant.pool_record, "current_hashrate_unit")
            value_font_size: 32
            padding_top: 24
            padding_bottom: 24
            padding_left: 32
            padding_right: 32
            show_legend: true
            size: variant.size
        }
    }
    PoolCard {
        objectName: "payout_card"
        x: variant.column_x(1)
        y: variant.cards_y
        width: variant.column_width
        height: 163
        PoolPayoutPanel {
            objectName: "PoolPayoutPanel"
            width: parent.width
            height: 163
            padding_top: 16
            padding_bottom: 16
            padding_left: 24
            padding_right: 24
            next_payout_text: PoolRecord.text(variant.pool_record, "next_payout_text")
            last_payout_text: PoolRecord.text(variant.pool_record, "last_payout_text")
            payout_progress: variant.pool_record ? variant.pool_record.payout_progress : 0
        }
    }
    PoolCard {
        objectName: "reward_card"
        x: variant.column_x(2)
        y: variant.cards_y
        width: variant.column_width
        height: 163
        PoolRewardSection {
            objectName: "PoolRewardSection"
            width: parent.width
            height: 163
            reward_btc: PoolRecord.text(variant.pool_record, "reward_btc_text")
            reward_usd: PoolRecord.text(variant.pool_record, "reward_usd_text")
            padding_top: 16
            padding_bottom: 16
            padding_left: 24
            padding_right: 24
        }
    }
    PoolWorkersSection {
        id: workers
        objectName: "PoolWorkersSection"
        x: variant.column_x(3)
        y: variant.cards_y
        width: implicitWidth
        height: 163 + 8 + variant.lower_row
        workers: variant.pool_record ? variant.pool_record.worker_texts : null
        padding_inner: 24
        panel_height: 397
        panel_width: 193
        show_total: true
    }
    Item {
        id: chart_row
        objectName: "chart_row"
        x: 16
        y: variant.chart_y
        width: 3 * variant.column_width + 2 * 8
        height: variant.chart_height
        PoolAxisLabels {
            objectName: "left_labels"
            width: 60
            height: chart_row.height
            labels: PoolRecord.list(variant.pool_record, "hashrate_axis_labels")
            label_width: 44
            // A label wider than its place would be cut by the screen's
            // edge and read as another number: it moves towards the chart.
            left_limit: -chart_row.x
            label_name: "PoolOverviewHashrateAxisLabel"
        }
        // The picture drawn whole into its box, centred, keeping its
        // proportions (the display core renders it at the box's width).
        Item {
            id: chart_box
            objectName: "chart_image"
            x: 60
            width: Math.max(0, chart_row.width - 120)
            height: variant.chart_height
            WidgetPicture {
                id: picture
                objectName: "chart_picture"
                readonly property real fit: implicitWidth > 0 && implicitHeight > 0
                    ? Math.min(chart_box.width / implicitWidth, chart_box.height / implicitHeight) : 0
                width: implicitWidth * fit
                height: implicitHeight * fit
                x: (chart_box.width - width) / 2
                y: (chart_box.height - height) / 2
                smooth_scaling: fit !== 1
                scene_id: variant.scene_id
                widget_id: variant.widget_id
                name: "workers_chart_overview_full"
            }
        }
        PoolAxisLabels {
            objectName: "right_labels"
            x: chart_row.width - 60
            width: 60
            height: chart_row.height
            labels: PoolRecord.list(variant.pool_record, "worker_axis_labels")
            label_width: 60
            label_name: "PoolOverviewWorkerAxisLabel"
        }
    }
}
