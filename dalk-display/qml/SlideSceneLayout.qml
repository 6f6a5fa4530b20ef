import QtQuick
import "SceneIndex.js" as SceneIndex

// All scene pages side by side in a strip shifted so that the current page
// fills the view; during a swipe the strip follows the finger.
Item {
    id: layout
    property var scenes: null
    property int scene_count: 0
    property int current_index: 0
    property bool interactive: true
    readonly property bool swiping: swipe.swiping
    signal index_requested(int index)

    function next_scene() { index_requested(SceneIndex.wrap(current_index + 1, scene_count)); }
    function previous_scene() { index_requested(SceneIndex.wrap(current_index - 1, scene_count)); }
    onCurrent_indexChanged: swipe.cancel()

    SwipeRecognizer {
        id: swipe
        objectName: "swipe"
        anchors.fill: parent
        enabled: layout.interactive
        left_allowed: layout.current_index < layout.scene_count - 1
        right_allowed: layout.current_index > 0
        onSwiped: SceneIndex.decide(layout, swipe, layout.width)

        Row {
            id: strip
            objectName: "strip"
            y: 0
            width: layout.width
            height: layout.height
            spacing: 0
            x: (swipe.swiping ? swipe.current_position.x - swipe.pressed_position.x : 0)
               - layout.current_index * layout.width
            Repeater {
                model: layout.scenes
                delegate: WidgetFrame {
                    required property var row
                    objectName: "scene_page"
                    width: layout.width
                    height: layout.height
                    widgets: row ? row.widgets : null
                    scene_id: row ? row.id : ""
                }
            }
        }
    }
}
