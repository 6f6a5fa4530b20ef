import QtQuick
import Dalk.Display

// A completed payout on the full chart: its 36 px icon (lightning or
// on-chain by the lowest bit of the type) with the top-left corner at the
// payout's share of the chart's width, near the chart's bottom. Positions
// outside the chart's time window are not clamped.
Image {
    required property var modelData
    property real chart_width: 0
    property real chart_height: 0
    x: modelData.position * 0.01 * chart_width
    y: 0.915 * chart_height
    source: (modelData.payout_type & 1) ? "pictures/payout_lightning_icon.svg" : "pictures/payout_onchain_icon.svg"
}
