import QtQuick
import Dalk.Display

// A zero-size anchor at the slot centre holding the face of the widget's
// clock style; faces are rebuilt only when the style changes.
Item {
    id: anchor
    width: 0
    height: 0
    property var settings: null
    // The key of the hand pictures.
    property string scene_id
    property string widget_id
    property var time: null
    property int size: 0
    readonly property int clock_style: settings ? settings.clock_style : -1

    Loader {
        objectName: "clock_face_round_loader"
        active: anchor.clock_style === 0
        sourceComponent: ClockFaceRound {
            objectName: "clock_face_round"
            settings: anchor.settings
            scene_id: anchor.scene_id
            widget_id: anchor.widget_id
            time: anchor.time
            size: anchor.size
            x: (anchor.width - width) / 2
            y: (anchor.height - height) / 2
        }
    }
    Loader {
        objectName: "clock_face_rect_loader"
        active: anchor.clock_style === 1
        sourceComponent: ClockFaceRect {
            objectName: "clock_face_rect"
            settings: anchor.settings
            scene_id: anchor.scene_id
            widget_id: anchor.widget_id
            time: anchor.time
            size: anchor.size
            x: (anchor.width - width) / 2
            y: (anchor.height - height) / 2
        }
    }
    Loader {
        objectName: "clock_face_digital_loader"
        active: anchor.clock_style === 2
        sourceComponent: ClockFaceDigital {
            objectName: "clock_face_digital"
            settings: anchor.settings
            time: anchor.time
            size: anchor.size
            x: (anchor.width - width) / 2
            y: (anchor.height - height) / 2
        }
    }
}
