import QtQuick
import Dalk.Display

// The scene layer: the enabled scenes, one at a time, sharing the current
// index with the window in both directions.
Item {
    width: 1280
    height: 480

    SceneView {
        id: view
        objectName: "scene_view"
        x: 0
        y: 0
        width: 1280
        height: 480
        scenes: MainWindow.enabled_scenes
        cycling_allowed: !MainWindow.night_mode
        interactive: true
        onCurrent_indexChanged: {
            if (MainWindow.current_scene_index !== current_index) MainWindow.current_scene_index = current_index;
        }
        // A swipe shows the neighbouring scenes: the window then keeps
        // every scene's clocks current.
        onSwipingChanged: MainWindow.scenes_moving = swiping
    }
    // A Binding element, not a property binding: the view's own writes of
    // the index must not cut the link from the window.
    Binding {
        target: view
        property: "current_index"
        value: MainWindow.current_scene_index
    }
}
