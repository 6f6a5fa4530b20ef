import QtQuick
import Dalk.Display
import "BoxLayout.js" as BoxLayout

// The swipe-up control panel, one for the window's life. Closed, only an
// invisible 50 px strip along the bottom edge exists and reacts; a swipe up from it
// pulls the near-black sheet over the screen: the device's address and QR
// code, the WiFi network, and the volume, brightness, night-mode and restart
// controls. The buttons only raise the globals' callbacks; the display core
// acts and writes the new values back.
Item {
    id: panel
    property real screen_width: 0
    property real screen_height: 0
    signal restart()

    // Where the sheet is: 0 closed, screen_height fully open. Written only
    // by the gesture below.
    property real open_offset: 0
    property bool dragging: false
    property real press_y: 0
    property real pointer_y: 0
    property real drag_start_offset: 0
    property real drag_offset: 0

    readonly property real strip_height: 50
    readonly property real swipe_threshold: 20
    function same_length(a, b) { return Math.abs(a - b) < 0.000001; }
    readonly property bool closed: same_length(open_offset, 0)
    readonly property bool fully_open: same_length(open_offset, screen_height)

    // The content spans the sheet but a 106 px margin on the right, which
    // holds the close cell.
    readonly property real content_width: screen_width - 32 - 106

    function pointer_down(y) {
        press_y = y;
        pointer_y = y;
        drag_start_offset = open_offset;
        dragging = true;
    }
    function pointer_move(y) {
        if (!dragging) return;
        pointer_y = y;
        drag_offset = drag_start_offset + press_y - pointer_y;
        if (drag_offset < 0) drag_offset = 0;
        else if (drag_offset > screen_height) drag_offset = screen_height;
        open_offset = drag_offset;
    }
    // A release is judged by the travel up to the last move, not by where
    // the finger left the screen.
    function pointer_up() {
        dragging = false;
        drag_offset = press_y - pointer_y;
        if (Math.abs(drag_offset) < swipe_threshold) {
            open_offset = drag_start_offset;
        } else if (drag_offset > 0) {
            console.debug("UP: Dragged up enough, opening");
            open_offset = screen_height;
        } else {
            open_offset = 0;
        }
    }

    // Closed: the bottom strip; open: the whole screen behind the sheet's
    // buttons. While a finger drags, the area spans the screen too: the
    // window drops a grabbed finger's moves that leave the grabber's bounds,
    // and a quick swipe jumps further than the 50 px band above the sheet.
    MouseArea {
        id: swipe_area
        objectName: "swipe_area"
        x: 0
        width: panel.screen_width
        y: panel.closed && !panel.dragging ? panel.screen_height - panel.strip_height : 0
        height: panel.closed && !panel.dragging ? panel.strip_height : panel.screen_height
        onPressed: mouse => panel.pointer_down(y + mouse.y)
        onPositionChanged: mouse => panel.pointer_move(y + mouse.y)
        onReleased: panel.pointer_up()
        onCanceled: panel.pointer_up()
    }

    Timer {
        id: auto_close_timer
        objectName: "auto_close_timer"
        interval: 60000
        repeat: true
        running: panel.fully_open && !panel.dragging
        onTriggered: {
            if (panel.fully_open && !panel.dragging) panel.open_offset = 0;
        }
    }

    // The sheet and its close cell exist only while the panel is not closed:
    // built by the first touch that moves it, dropped when it closes.
    Loader {
        objectName: "sheet_layer"
        active: !panel.closed
        sourceComponent: Item {
            width: panel.screen_width
            height: panel.screen_height
            Rectangle {
                id: sheet
                objectName: "sheet"
                x: 0
                y: panel.screen_height - panel.open_offset
                width: panel.screen_width
                height: panel.screen_height
                color: "#F2000000"

                // The sheet's column: top row at 33, the controls row 100 below it
                // down to 32 above the bottom; the top row is as high as the QR box.
                Item {
                    id: top_row
                    objectName: "top_row"
                    x: 32
                    y: 33
                    width: panel.content_width
                    height: 106

                    Item {
                        id: address_group
                        objectName: "address_group"
                        x: 0
                        width: 106 + 24 + Math.max(Math.ceil(address_label.implicitWidth),
                                                   Math.ceil(address_line.implicitWidth))
                        height: top_row.height
                        Rectangle {
                            objectName: "qr_box"
                            width: 106
                            height: 106
                            radius: 4
                            color: "#FFFFFF"
                            ImageItem {
                                objectName: "qr_picture"
                                x: 8
                                y: 8
                                width: 90
                                height: 90
                                image: DeviceAddress.qr_image
                            }
                        }
                        Item {
                            objectName: "address_texts"
                            x: 106 + 24
                            width: address_group.width - x
                            height: top_row.height
                            Text {
                                id: address_label
                                objectName: "address_label"
                                width: parent.width
                                text: "IP Address"
                                color: "#8D8D8D"
                                font.pixelSize: 16
                            }
                            Text {
                                id: address_line
                                objectName: "address_line"
                                y: Math.ceil(address_label.implicitHeight) + 4
                                width: parent.width
                                text: DeviceAddress.url_text
                                color: "#FFFFFF"
                                font.pixelSize: 24
                            }
                        }
                    }

                    // Kept against the right edge: a longer network name grows it
                    // leftward.
                    Item {
                        id: wifi_group
                        objectName: "wifi_group"
                        width: Math.max(Math.ceil(wifi_label.implicitWidth), 32 + 16 + Math.ceil(network_name.implicitWidth))
                        x: top_row.width - width
                        height: top_row.height
                        Text {
                            id: wifi_label
                            objectName: "wifi_label"
                            width: parent.width
                            text: "WiFi Connection"
                            color: "#A8A8A8"
                            font.pixelSize: 16
                        }
                        Item {
                            objectName: "wifi_row"
                            y: Math.ceil(wifi_label.implicitHeight) + 4
                            width: parent.width
                            height: Math.max(32, Math.ceil(network_name.implicitHeight))
                            WifiSignalIcon {
                                objectName: "signal_picture"
                                signal_level: WifiInfo.signal_level
                            }
                            Text {
                                id: network_name
                                objectName: "network_name"
                                x: 32 + 16
                                height: parent.height
                                text: WifiInfo.ssid
                                color: "#FFFFFF"
                                font.pixelSize: 24
                                wrapMode: Text.NoWrap
                            }
                        }
                    }
                }

                Item {
                    id: controls_row
                    objectName: "controls_row"
                    x: 32
                    y: top_row.y + top_row.height + 100
                    width: panel.content_width
                    height: panel.screen_height - 32 - y

                    readonly property var groups: [volume_group, brightness_group, night_mode_group, restart_group]
                    readonly property var widths: BoxLayout.stretch(groups.map(group => ({
                        minimum: group.minimum_width, natural: group.minimum_width, maximum: group.maximum_width
                    })), width - 122 - 55 - 3 * 68)
                    readonly property var starts: BoxLayout.positions(widths, 122, 68)

                    ControlGroup {
                        id: volume_group
                        objectName: "volume_group"
                        x: controls_row.starts[0]
                        width: controls_row.widths[0]
                        height: controls_row.height
                        value_text: VolumeControl.volume
                        label_text: "Volume"
                        CircleButton {
                            objectName: "volume_down_button"
                            icon: "pictures/volume_down_icon.svg"
                            onClicked: VolumeControl.volume_decrease()
                        }
                        CircleButton {
                            objectName: "volume_up_button"
                            icon: "pictures/volume_up_icon.svg"
                            onClicked: VolumeControl.volume_increase()
                        }
                    }
                    ControlGroup {
                        id: brightness_group
                        objectName: "brightness_group"
                        x: controls_row.starts[1]
                        width: controls_row.widths[1]
                        height: controls_row.height
                        value_text: BrightnessControl.brightness
                        label_text: "Brightness"
                        CircleButton {
                            objectName: "brightness_down_button"
                            icon: "pictures/brightness_down_icon.svg"
                            onClicked: BrightnessControl.brightness_decrease()
                        }
                        CircleButton {
                            objectName: "brightness_up_button"
                            icon: "pictures/brightness_up_icon.svg"
                            onClicked: BrightnessControl.brightness_increase()
                        }
                    }
                    ControlGroup {
                        id: night_mode_group
                        objectName: "night_mode_group"
                        x: controls_row.starts[2]
                        width: controls_row.widths[2]
                        height: controls_row.height
                        centre_buttons: true
                        value_cell_width: 173
                        value_text: NightModeControl.active ? "Night Mode: On" : "Night Mode: Off"
                        label_text: NightModeControl.until_text
                        CircleButton {
                            objectName: "night_mode_button"
                            icon: "pictures/night_mode_icon.svg"
                            static_background: true
                            pressed_icon_color: "#FFFFFF"
                            background: NightModeControl.active ? "#1043CD" : null
                            onClicked: NightModeControl.night_mode_toggle()
                        }
                    }
                    ControlGroup {
                        id: restart_group
                        objectName: "restart_group"
                        x: controls_row.starts[3]
                        width: controls_row.widths[3]
                        height: controls_row.height
                        centre_buttons: true
                        value_text: "Restart"
                        label_text: "your device"
                        CircleButton {
                            objectName: "restart_button"
                            icon: "pictures/restart_icon.svg"
                            onClicked: panel.restart()
                        }
                    }
                }
            }

            Item {
                objectName: "close_cell"
                x: panel.screen_width - 48 - 26
                y: panel.open_offset - panel.screen_height + 25
                width: 48
                height: 48
                MouseArea {
                    objectName: "close_area"
                    width: 48
                    height: 48
                    onClicked: panel.open_offset = 0
                    Image {
                        objectName: "close_picture"
                        x: 12
                        y: 12
                        width: 24
                        height: 24
                        source: "pictures/panel_close_icon.svg"
                    }
                }
            }
        }
    }
}
