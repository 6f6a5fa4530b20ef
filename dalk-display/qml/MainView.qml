import QtQuick
import Dalk.Display

// Root of the window, back to front: a hidden text, the logo, the scene,
// preview, update and connection layers, the control panel, the alarm layer,
// the overlay layer and the set-up layer. A layer exists only while its
// condition holds; later children are drawn over earlier ones and are
// offered a touch first. The layers hidden at start are named by file, so
// that not even their types are loaded before they are first shown.
Item {
    id: root
    width: 1280
    height: 480

    Rectangle {
        objectName: "background"
        anchors.fill: parent
        color: "#000000"
    }

    readonly property int enabled_scene_count: MainWindow.enabled_scenes ? MainWindow.enabled_scenes.count : 0

    // Never shown: its characters are the ones no other text uses, kept in
    // the window so they belong to the character set the fonts must cover.
    Text {
        objectName: "glyph_text"
        x: 640
        y: 240
        width: 0
        height: 0
        visible: false
        text: "ěščřžýďťňáíéóůúĚŠČŘŽÝĎŤŇÁÍÉÓŮÚ{}€"
    }

    Image {
        objectName: "logo"
        source: "pictures/logo.svg"
        x: (root.width - width) / 2
        y: (root.height - height) / 2
    }

    Loader {
        objectName: "scene_layer"
        anchors.fill: parent
        // Left to right, stopping at the first false term.
        active: ScreenState.ready && root.enabled_scene_count > 0 && MainWindow.preview_scene_index < 0
        sourceComponent: SceneBranch {}
    }
    Loader {
        objectName: "preview_layer"
        anchors.fill: parent
        active: MainWindow.preview_scene_index >= 0
        source: "PreviewBranch.qml"
    }
    Loader {
        objectName: "upgrade_layer"
        anchors.fill: parent
        active: ScreenState.upgrade_state !== 0
        source: "UpgradeScreen.qml"
    }
    Loader {
        objectName: "connection_layer"
        anchors.fill: parent
        active: ScreenState.connection_state !== 0
        source: "ConnectionScreen.qml"
    }
    ControlPanel {
        objectName: "control_panel"
        width: 1280
        height: 480
        screen_width: 1280
        screen_height: 480
        onRestart: MainWindow.restart()
    }
    Loader {
        objectName: "alarm_layer"
        anchors.fill: parent
        active: ScreenState.alarm_visible
        source: "AlarmBranch.qml"
    }
    OverlayLayer {
        objectName: "overlay_layer"
        width: 1280
        height: 480
    }
    Loader {
        objectName: "setup_layer"
        anchors.fill: parent
        active: ScreenState.setup_state !== 0
        source: "SetupScreen.qml"
    }
}
