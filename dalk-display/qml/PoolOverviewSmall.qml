import QtQuick
import Dalk.Display
import "PoolRecord.js" as PoolRecord

// Small overview: the header without the account over the hashrate, whose
// three lines are centred across the widget.
Item {
    id: variant
    property var pool_record: null
    property int size: 0

    PoolWidgetHeader {
        id: header
        objectName: "PoolWidgetHeader"
        width: variant.width
        height: implicitHeight
        padding_left: 16
        show_account_name: false
    }
    PoolHashrateSection {
        objectName: "PoolHashrateSection"
        y: header.height
        width: variant.width
        height: Math.max(0, variant.height - header.height)
        hashrate: PoolRecord.text(variant.pool_record, "current_hashrate_text")
        unit: PoolRecord.text(variant.pool_record, "current_hashrate_unit")
        value_font_size: 64
        padding_bottom: 31
        show_legend: false
        size: variant.size
    }
}
