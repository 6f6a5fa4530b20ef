import QtQuick
import Dalk.Display
import "PoolRecord.js" as PoolRecord

// Large overview, top to bottom with 8 px between: the header with the
// account, the payout card, the hashrate and reward cards side by side, and
// the hashrate chart centred in the rest at its own size.
Item {
    id: variant
    property string scene_id
    property string widget_id
    property var pool_record: null
    property int size: 0
    readonly property real inner_width: width - 32
    readonly property real card_width: (inner_width - 8) / 2

    PoolWidgetHeader {
        id: header
        objectName: "PoolWidgetHeader"
        x: 16
        width: variant.inner_width
        height: implicitHeight
        padding_left: 0
        show_account_name: true
        account_name: PoolRecord.text(variant.pool_record, "account_name")
    }
    PoolCard {
        id: payout_card
        objectName: "payout_card"
        x: 16
        y: header.height + 8
        width: variant.inner_width
        height: 120
        PoolPayoutPanel {
            objectName: "PoolPayoutPanel"
            width: parent.width
            height: 120
            padding_top: 16
            padding_bottom: 16
            padding_left: 24
            padding_right: 24
            next_payout_text: PoolRecord.text(variant.pool_record, "next_payout_text")
            last_payout_text: PoolRecord.text(variant.pool_record, "last_payout_text")
            payout_progress: variant.pool_record ? variant.pool_record.payout_progress : 0
        }
    }
    Item {
        id: card_row
        objectName: "card_row"
        x: 16
        y: payout_card.y + payout_card.height + 8
        width: variant.inner_width
        height: 143
        PoolCard {
            objectName: "hashrate_card"
            width: variant.card_width
            height: 143
            PoolHashrateSection {
                objectName: "PoolHashrateSection"
                width: parent.width
                height: 143
                hashrate: PoolRecord.text(variant.pool_record, "current_hashrate_text")
                unit: PoolRecord.text(variant.pool_record, "current_hashrate_unit")
                value_font_size: 32
                padding_top: 16
                padding_bottom: 16
                padding_left: 24
                padding_right: 24
                show_legend: true
                size: variant.size
            }
        }
        PoolCard {
            objectName: "reward_card"
            x: variant.card_width + 8
            width: variant.card_width
            height: 143
            PoolRewardSection {
                objectName: "PoolRewardSection"
                width: parent.width
                height: 143
                reward_btc: PoolRecord.text(variant.pool_record, "reward_btc_text")
                reward_usd: PoolRecord.text(variant.pool_record, "reward_usd_text")
                padding_top: 16
                padding_bottom: 16
                padding_left: 24
                padding_right: 24
            }
        }
    }
    // The chart keeps its own pixel size, centred and unclipped.
    Item {
        id: chart_cell
        objectName: "chart_cell"
        x: 16
        y: card_row.y + card_row.height + 8
        width: variant.inner_width
        height: Math.max(0, variant.height - 16 - y)
        WidgetPicture {
            objectName: "chart_image"
            x: (chart_cell.width - width) / 2
            y: (chart_cell.height - height) / 2
            scene_id: variant.scene_id
            widget_id: variant.widget_id
            name: "hashrate_chart_overview_large"
        }
    }
}
