import QtQuick
import Dalk.Display

// The preview layer: the widgets of the scene at preview_scene_index, with a
// touch area in front so the previewed widgets never receive a touch.
Item {
    id: preview
    width: 1280
    height: 480

    // Bumped when a row's value changes, so `widgets` follows a replaced
    // row (the count follows insertions and removals) without rebuilding
    // the layer.
    property int scenes_revision: 0
    Connections {
        target: MainWindow.scenes
        function onDataChanged() { preview.scenes_revision++; }
    }
    // The previewed scene's row; null when that row is missing.
    readonly property var scene: {
        preview.scenes_revision;
        const scenes = MainWindow.scenes;
        const at = MainWindow.preview_scene_index;
        if (!scenes || at < 0 || at >= scenes.count) return null;
        return scenes.row(at) ?? null;
    }
    readonly property var widgets: scene ? scene.widgets : null

    WidgetFrame {
        objectName: "preview_frame"
        x: 0
        y: 0
        width: 1280
        height: 480
        widgets: preview.widgets
        scene_id: preview.scene ? preview.scene.id : ""
    }
    MouseArea {
        objectName: "preview_touch_blocker"
        anchors.fill: parent
    }
}
