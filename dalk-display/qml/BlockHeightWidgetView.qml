import QtQuick
import Dalk.Display
import "BoxLayout.js" as BoxLayout

// The newest block's height under a "Block Height" title, and optionally
// its time underneath; the values are shared by every block-height widget.
Rectangle {
    id: view
    property int size: 0
    property var options: null
    readonly property bool show_timestamp: options ? options.show_timestamp : false
    readonly property int numbers_font_style: options ? options.numbers_font_style : 0

    color: "#000000"
    width: WidgetGeometry.widget_width(size)
    height: WidgetGeometry.widget_height(size)

    readonly property int left_padding: size === 3 ? 24 : 16
    readonly property int top_padding: size === 3 ? 16 : 8
    readonly property int bottom_padding: size === 0 || size === 1 ? 16 : 60
    readonly property int number_font_size: [64, 96, 120, 200][size] ?? 200
    readonly property int timestamp_font_size: size === 2 ? 32 : (size === 0 || size === 1 ? 24 : 48)
    readonly property int number_weight: numbers_font_style === 0 ? 400 : (numbers_font_style === 1 ? 600 : 700)

    // Space-between: the title at the top padding, the time stamp ending at
    // the bottom padding, the number halfway between them.
    readonly property real gap: BoxLayout.space_between_gap([title_row.height, number.height, timestamp.height], height,
                                                            top_padding, bottom_padding)

    Item {
        id: title_row
        objectName: "block_height_title_row"
        x: view.left_padding
        y: view.top_padding
        width: view.width - view.left_padding
        height: Math.max(24, Math.ceil(title.implicitHeight))
        Image {
            objectName: "block_height_icon"
            source: "pictures/cube_icon.svg"
            width: 24
            height: 24
            fillMode: Image.Pad
        }
        Text {
            id: title
            objectName: "block_height_title"
            x: 24 + 12
            height: parent.height
            text: "Block Height"
            font.pixelSize: 24
            font.weight: 400
            color: "#6f6f6f"
        }
    }
    Text {
        id: number
        objectName: "block_height_number"
        x: view.left_padding
        y: title_row.y + title_row.height + view.gap
        width: view.width - view.left_padding
        height: Math.ceil(implicitHeight)
        horizontalAlignment: Text.AlignHCenter
        text: BlockHeightInfo.height_text
        font.family: "Orvane Tavlo Sans"
        font.pixelSize: view.number_font_size
        font.weight: view.number_weight
        color: "#ffffff"
    }
    Text {
        id: timestamp
        objectName: "block_height_timestamp"
        x: view.left_padding
        y: number.y + number.height + view.gap
        width: view.width - view.left_padding
        height: Math.ceil(font_probe.height)
        horizontalAlignment: Text.AlignHCenter
        text: view.show_timestamp ? BlockHeightInfo.timestamp_text : ""
        font.pixelSize: view.timestamp_font_size
        font.weight: 400
        color: "#6f6f6f"
    }
    // The empty time stamp keeps the line height of its font.
    FontMetrics {
        id: font_probe
        font: timestamp.font
    }
}
