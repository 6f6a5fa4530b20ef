import QtQuick
import Dalk.Display

// The screen of a ringing alarm: its name, the time in large digits, "Stop
// Alarm" and, while the alarm may be snoozed, "Snooze"; behind them three
// orange rings pulse every two seconds. Its only outputs are the two
// callbacks of AlarmScreenState.
Rectangle {
    id: screen
    property var current_time
    color: "#000000"

    // Milliseconds of the animation clock within the pulse's 2 s, taken at
    // most 30 times a second: the rings move smoothly at that rate on the
    // panel, and every step of theirs costs a frame. The running frame clock
    // keeps the window drawing frames while the screen is up.
    readonly property real pulse_step_ms: 1000 / 30
    property int pulse_tick: 0
    property int pulse_step: -1
    FrameAnimation {
        id: animation_clock
        objectName: "pulse_clock"
        running: true
        onTriggered: {
            const now = elapsedTime * 1000;
            const step = Math.floor(now / screen.pulse_step_ms);
            if (step === screen.pulse_step) return;
            screen.pulse_step = step;
            screen.pulse_tick = Math.trunc(now % 2000.0);
        }
    }

    Rectangle {
        id: alarm_panel
        objectName: "alarm_panel"
        width: screen.width
        height: screen.height
        color: "#000000"
        radius: 16
        // The rings never reach the rounded corners (the corners lie farther
        // from the centre than the largest ring), so a plain clip cuts them
        // the same way.
        clip: true

        PulseRing {
            objectName: "pulse_ring_0"
            ring_index: 0
        }
        PulseRing {
            objectName: "pulse_ring_1"
            ring_index: 1
        }
        PulseRing {
            objectName: "pulse_ring_2"
            ring_index: 2
        }

        Column {
            id: content_column
            objectName: "content_column"
            width: screen.width
            // On whole pixels: text heights are fractional, and a button
            // edge between pixels is drawn differently by each partial
            // repaint of the rings, so it flickers.
            y: Math.floor((screen.height - height) / 2)
            spacing: 0
            Text {
                objectName: "label_text"
                width: screen.width
                height: Math.ceil(implicitHeight)
                text: AlarmScreenState.ringing_label
                color: "#FFB689"
                font.pixelSize: 48
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignTop
                wrapMode: Text.NoWrap
                elide: Text.ElideNone
            }
            Text {
                objectName: "time_text"
                width: screen.width
                height: Math.ceil(implicitHeight)
                readonly property var now: screen.current_time
                text: now ? (now.is_24_hour ? now.short_time_24 : now.short_time_12) : ""
                color: "#FFFFFF"
                font.family: "Orvane Tavlo Sans"
                font.pixelSize: 200
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.NoWrap
            }
            Item {
                objectName: "button_row"
                width: screen.width
                height: 68
                Row {
                    x: (parent.width - width) / 2
                    spacing: 32
                    MouseArea {
                        objectName: "stop_button"
                        width: 218
                        height: 68
                        onClicked: AlarmScreenState.stop_alarm()
                        Rectangle {
                            width: 218
                            height: 68
                            color: "#EB6307"
                            AlarmButtonCaption {
                                objectName: "stop_caption"
                                text: "Stop Alarm"
                            }
                        }
                    }
                    Loader {
                        objectName: "snooze_loader"
                        active: AlarmScreenState.snooze_available
                        // Out of the row while absent: no gap is kept for it.
                        visible: active
                        sourceComponent: SnoozeButton {}
                    }
                }
            }
        }
    }

    component PulseRing: AlarmPulseRing {
        ring_count: 3
        period: 2000
        tick: screen.pulse_tick
        min_radius: 350
        max_radius: 575
        fade_distance: 225
        area_width: screen.width
        area_height: screen.height
    }
}
