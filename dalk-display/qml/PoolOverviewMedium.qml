import QtQuick
import Dalk.Display
import "PoolRecord.js" as PoolRecord
import "BoxLayout.js" as BoxLayout

// Medium overview: on the left the header over the hashrate and the reward
// side by side, without cards; on the right the workers card.
Item {
    id: variant
    property var pool_record: null
    property int size: 0
    readonly property real column_width: Math.max(0, width - workers.implicitWidth)
    // The row shares its width less the 16 px left padding by the two
    // sections' own widths.
    readonly property var stats_widths: BoxLayout.stretch([
        { minimum: 0, natural: hashrate.implicitWidth, maximum: Infinity },
        { minimum: 0, natural: reward.implicitWidth, maximum: Infinity }
    ], column_width - 16)

    PoolWidgetHeader {
        id: header
        objectName: "PoolWidgetHeader"
        width: variant.column_width
        height: implicitHeight
        padding_left: 16
        show_account_name: true
        account_name: PoolRecord.text(variant.pool_record, "account_name")
    }
    Item {
        id: stats_row
        objectName: "stats_row"
        y: header.height
        width: variant.column_width
        height: Math.max(0, variant.height - header.height)
        PoolHashrateSection {
            id: hashrate
            objectName: "PoolHashrateSection"
            x: 16
            y: 16
            width: variant.stats_widths[0]
            height: Math.max(0, stats_row.height - 16)
            hashrate: PoolRecord.text(variant.pool_record, "current_hashrate_text")
            unit: PoolRecord.text(variant.pool_record, "current_hashrate_unit")
            value_font_size: 32
            padding_bottom: 31
            show_legend: false
            size: variant.size
        }
        PoolRewardSection {
            id: reward
            objectName: "PoolRewardSection"
            x: hashrate.x + hashrate.width
            y: 16
            width: variant.stats_widths[1]
            height: Math.max(0, stats_row.height - 16)
            reward_btc: PoolRecord.text(variant.pool_record, "reward_btc_text")
            reward_usd: PoolRecord.text(variant.pool_record, "reward_usd_text")
            padding_bottom: 31
        }
    }
    PoolWorkersSection {
        id: workers
        objectName: "PoolWorkersSection"
        x: variant.column_width
        width: implicitWidth
        height: variant.height
        workers: variant.pool_record ? variant.pool_record.worker_texts : null
        padding_outer: 16
        padding_inner: 16
        panel_height: 206
        panel_width: 149
        show_total: false
    }
}
