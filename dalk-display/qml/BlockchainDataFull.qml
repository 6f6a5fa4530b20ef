import QtQuick
import Dalk.Display
import "BoxLayout.js" as BoxLayout

// The full face: three 400 px columns inside 16 px padding, 24 px apart.
// Left, framed: the difficulty panel above the hash price card. Middle,
// unframed: seven label/value lines spread top to bottom. Right, framed:
// the BTC-USD and hashrate chart cards, half the height each. The face
// draws no background of its own.
Item {
    id: face
    property int size: 3
    property var record: null
    // The key of the widget's charts.
    property string scene_id
    property string widget_id

    readonly property real column_height: height - 32
    // The middle column takes what the two 400 px columns leave.
    readonly property real middle_width: Math.max(0, width - 32 - 2 * 24 - 2 * 400)

    component PanelFrame: Rectangle {
        width: 400
        color: "#161616"
        border.width: 1
        border.color: "#262626"
        radius: 8
    }

    Item {
        id: left_column
        objectName: "full_left_column"
        x: 16
        y: 16
        width: 400
        height: face.column_height
        PanelFrame {
            objectName: "difficulty_frame"
            height: 312
            DifficultyView {
                objectName: "DifficultyView"
                width: 400
                height: 312
                size: face.size
                difficulty_text: DifficultyInfo.difficulty_text
                scene_id: face.scene_id
                widget_id: face.widget_id
                chart_name: "difficulty_chart"
                adjustment_a_text: DifficultyInfo.adjustment_a_text
                adjustment_a_up: DifficultyInfo.adjustment_a_up
                adjustment_date_text: DifficultyInfo.adjustment_date_text
                adjustment_b_text: DifficultyInfo.adjustment_b_text
                adjustment_b_up: DifficultyInfo.adjustment_b_up
                adjustment_eta_text: DifficultyInfo.adjustment_eta_text
            }
        }
        PanelFrame {
            id: hash_price_frame
            objectName: "hash_price_frame"
            y: 312 + 8
            height: Math.max(0, left_column.height - y)
            BlockchainMetricCard {
                objectName: "hash_price_card"
                width: 400
                height: hash_price_frame.height
                size: face.size
                title: "Hash Price"
                icon: "pictures/hash_price_icon.svg"
                value_text: HashrateInfo.hash_price_text
                bottom_padding: 32
            }
        }
    }

    Item {
        id: middle_column
        objectName: "full_metrics_column"
        x: 16 + 400 + 24
        y: 16
        width: face.middle_width
        height: face.column_height
        readonly property var lines: [avg_fees, fees_percent, revenue, epoch_time, height_line, blocks_24h, blocks_epoch]
        readonly property real inner: height - 32
        readonly property real natural: {
            let sum = 0
            for (const line of lines) sum += line.implicitHeight
            return sum
        }
        // Space-between while the lines fit; otherwise they shrink alike.
        readonly property real gap: BoxLayout.space_between_gap(lines.map(line => line.implicitHeight), height, 16, 16)
        readonly property real shrink: Math.max(0, (natural - inner) / lines.length)

        BlockchainMetricRow {
            objectName: "metric_row"
            id: avg_fees
            width: middle_column.width
            height: Math.max(0, implicitHeight - middle_column.shrink)
            y: 16
            label: "Avg. Fees per Block"
            value: HashrateInfo.avg_fees_text
        }
        BlockchainMetricRow {
            objectName: "metric_row"
            id: fees_percent
            width: middle_column.width
            height: Math.max(0, implicitHeight - middle_column.shrink)
            y: avg_fees.y + avg_fees.height + middle_column.gap
            label: "Fees % of Block Rew."
            value: HashrateInfo.fees_percent_text
        }
        BlockchainMetricRow {
            objectName: "metric_row"
            id: revenue
            width: middle_column.width
            height: Math.max(0, implicitHeight - middle_column.shrink)
            y: fees_percent.y + fees_percent.height + middle_column.gap
            label: "Total Mining Rev."
            value: HashrateInfo.revenue_text
        }
        BlockchainMetricRow {
            objectName: "metric_row"
            id: epoch_time
            width: middle_column.width
            height: Math.max(0, implicitHeight - middle_column.shrink)
            y: revenue.y + revenue.height + middle_column.gap
            label: "Curr. Epoch Blk. Time"
            value: DifficultyInfo.epoch_block_time_text
        }
        BlockchainMetricRow {
            objectName: "metric_row"
            id: height_line
            width: middle_column.width
            height: Math.max(0, implicitHeight - middle_column.shrink)
            y: epoch_time.y + epoch_time.height + middle_column.gap
            label: "Block Height"
            value: BlockHeightInfo.height_text
        }
        BlockchainMetricRow {
            objectName: "metric_row"
            id: blocks_24h
            width: middle_column.width
            height: Math.max(0, implicitHeight - middle_column.shrink)
            y: height_line.y + height_line.height + middle_column.gap
            label: "Blocks in Last 24h"
            value: face.record ? face.record.blocks_24h_text : ""
        }
        BlockchainMetricRow {
            objectName: "metric_row"
            id: blocks_epoch
            width: middle_column.width
            height: Math.max(0, implicitHeight - middle_column.shrink)
            y: blocks_24h.y + blocks_24h.height + middle_column.gap
            label: "Blocks this Epoch"
            value: DifficultyInfo.block_epoch_text
        }
    }

    Item {
        id: right_column
        objectName: "full_chart_column"
        x: middle_column.x + middle_column.width + 24
        y: 16
        width: 400
        height: face.column_height
        readonly property real frame_height: Math.max(0, (height - 8) / 2)
        PanelFrame {
            id: price_frame
            objectName: "price_chart_frame"
            height: right_column.frame_height
            BlockchainChartCard {
                objectName: "btc_price_chart_card"
                width: 400
                height: price_frame.height
                size: face.size
                title: "BTC-USD"
                icon: "pictures/bitcoin_logo.svg"
                value_text: BtcPriceInfo.price_text + " USD"
                badge_text: BtcPriceInfo.change_text
                badge_positive: BtcPriceInfo.change_positive
                show_period: true
                scene_id: face.scene_id
                widget_id: face.widget_id
                chart_name: "price_chart"
            }
        }
        PanelFrame {
            id: hashrate_frame
            objectName: "hashrate_chart_frame"
            y: right_column.frame_height + 8
            height: right_column.frame_height
            BlockchainChartCard {
                objectName: "hashrate_chart_card"
                width: 400
                height: hashrate_frame.height
                size: face.size
                title: "Hashrate"
                icon: "pictures/hashrate_icon.svg"
                value_text: HashrateInfo.hashrate_text
                badge_text: face.record ? face.record.hashrate_change_text : ""
                badge_positive: face.record ? face.record.hashrate_up : false
                show_period: true
                scene_id: face.scene_id
                widget_id: face.widget_id
                chart_name: "hashrate_chart"
            }
        }
    }
}
