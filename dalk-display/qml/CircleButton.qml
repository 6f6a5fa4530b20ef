import QtQuick
import Dalk.Display

// A round push button of the control panel: a picture in the middle of a
// translucent white disc. While held the disc lightens (unless its
// background is static) and the picture takes the pressed colour.
Item {
    id: button
    // A single-colour picture, drawn at its natural size.
    property url icon
    // A colour, or null for the default gradient.
    property var background: null
    property bool static_background: false
    property color pressed_icon_color: "#000000"
    signal clicked()

    readonly property bool pressed: touch_area.pressed

    // A brush is a colour or a gradient given by its two stops' colours.
    // The gradients run at 176 degrees: from the top edge almost straight
    // down, leaning 4 degrees to the right, with stops at 3.1 % and 98.54 %.
    readonly property var default_background: ({ top: "#4CFFFFFF", bottom: "#2DFFFFFF" })
    readonly property var pressed_background: ({ top: "#E5FFFFFF", bottom: "#89FFFFFF" })
    readonly property var fill: static_background || !pressed ? (background !== null ? background : default_background)
                                                              : pressed_background

    width: 112
    height: 112
    implicitWidth: 112
    implicitHeight: 112

    Rectangle {
        id: disc
        objectName: "disc"
        width: 112
        height: 112
        radius: 56
        // The disc is a circle: turning it turns only its vertical gradient.
        rotation: -4
        border.width: 0
        readonly property bool is_gradient: typeof button.fill === "object" && "top" in button.fill
        // A colour fills the disc as a gradient with two equal stops.
        readonly property color top_colour: is_gradient ? button.fill.top : button.fill
        readonly property color bottom_colour: is_gradient ? button.fill.bottom : button.fill
        gradient: Gradient {
            GradientStop { position: 0.031; color: disc.top_colour }
            GradientStop { position: 0.9854; color: disc.bottom_colour }
        }
    }
    TintedPicture {
        objectName: "picture"
        source: button.icon
        tint: button.pressed ? button.pressed_icon_color : "#FFFFFF"
        width: Math.max(implicitWidth, 0)
        height: Math.max(implicitHeight, 0)
        x: (112 - width) / 2
        y: (112 - height) / 2
    }
    MouseArea {
        id: touch_area
        objectName: "touch_area"
        width: 112
        height: 112
        onClicked: button.clicked()
    }
}
