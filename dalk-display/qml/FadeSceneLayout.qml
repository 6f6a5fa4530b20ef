import QtQuick
import "SceneIndex.js" as SceneIndex

// All scene pages stacked on black; only the current one is drawn.
Rectangle {
    id: layout
    color: "#000000"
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

        Repeater {
            model: layout.scenes
            delegate: WidgetFrame {
                required property var row
                required property int index
                objectName: "scene_page"
                x: 0
                y: 0
                width: layout.width
                height: layout.height
                widgets: row ? row.widgets : null
                scene_id: row ? row.id : ""
                opacity: index === layout.current_index ? 1 : 0
                visible: index === layout.current_index
            }
        }
    }
}
