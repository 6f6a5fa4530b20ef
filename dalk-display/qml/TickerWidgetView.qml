import QtQuick
import Dalk.Display

// The BTC price ticker: logo and pair label, the 24-hour change badge, the
// widget's price chart over the lower 60 % and the price in large type over
// it. Price and change are shared by every ticker; the chart is the row's.
Rectangle {
    id: view
    property var ticker: null
    property int size: 0
    // The key of the row's chart picture.
    property string scene_id
    property string widget_id
    color: "#000000"
    width: WidgetGeometry.widget_width(size)
    height: WidgetGeometry.widget_height(size)

    readonly property int top_padding: size === 3 ? 16 : 8
    readonly property int right_padding: size === 0 ? 9 : 16
    readonly property bool positive: BtcPriceInfo.change_positive

    Item {
        objectName: "ticker_left_group"
        x: 16
        y: view.top_padding
        width: 32 + 12 + Math.ceil(pair_label.implicitWidth)
        height: 39
        Image {
            objectName: "bitcoin_logo"
            x: 0
            y: (39 - 32) / 2
            source: "pictures/bitcoin_logo.svg"
        }
        Text {
            id: pair_label
            objectName: "ticker_pair"
            x: 32 + 12
            y: (39 - height) / 2
            text: "BTC-USD"
            font.pixelSize: 24
            font.weight: 600
            color: "#FFFFFF"
        }
    }
    Loader {
        objectName: "ticker_24h_loader"
        active: view.size !== 0
        x: badge.x - 8 - width
        y: view.top_padding + (39 - height) / 2
        sourceComponent: Text {
            objectName: "ticker_24h"
            text: "24h"
            font.pixelSize: 24
            font.weight: 400
            color: "#A8A8A8"
        }
    }
    Rectangle {
        id: badge
        objectName: "ticker_badge"
        x: view.width - view.right_padding - 91
        y: view.top_padding
        width: 91
        height: 39
        radius: 4
        border.width: 0
        color: view.positive ? "#102B19" : "#2B0B0B"
        Text {
            objectName: "ticker_change"
            x: (91 - width) / 2
            y: (39 - height) / 2
            text: BtcPriceInfo.change_text
            font.pixelSize: 24
            font.weight: 600
            color: view.positive ? "#5ADF88" : "#FF8384"
        }
    }
    WidgetPicture {
        objectName: "ticker_chart"
        x: -0.5
        y: 0.4 * view.height
        width: view.width + 1
        height: 0.6 * view.height
        smooth_scaling: true
        scene_id: view.scene_id
        widget_id: view.widget_id
        name: "chart"
    }
    // Drawn from glyph masks kept between frames: at these sizes `Text`
    // fills every glyph from its outline on every frame that shows it.
    CachedGlyphText {
        objectName: "ticker_price"
        x: (view.width - width) / 2
        y: (view.height - height) / 2
        text: BtcPriceInfo.price_text
        font.family: "Orvane Tavlo Sans"
        font.pixelSize: [64, 96, 144, 200][view.size] ?? 200
        font.weight: 600
        color: "#FFFFFF"
    }
}
