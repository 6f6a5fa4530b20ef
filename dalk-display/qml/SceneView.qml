import QtQuick
import Dalk.Display

// The enabled scenes, one at a time: a cycler that advances the shared
// current index on a timer, and the slide or fade layout that shows the page
// at that index and turns horizontal swipes into scene changes. A change of
// scene is immediate in both layouts.
Item {
    id: view
    property var scenes: null
    property int current_index: 0
    property bool cycling_allowed: true
    property bool interactive: true
    property bool swiping: false

    readonly property int scene_count: scenes ? scenes.count : 0
    // Bumped when a row's value changes, so the current row is read again.
    property int scenes_revision: 0
    Connections {
        target: view.scenes
        function onDataChanged() { view.scenes_revision++; }
    }

    // The current scene's own duration, or -1 when there is no such row.
    readonly property real current_scene_duration: {
        view.scenes_revision;
        if (!scenes || current_index < 0 || current_index >= scenes.count) return -1;
        const row = scenes.row(current_index);
        return row ? row.cycle_duration : -1;
    }

    SceneCycler {
        id: cycler
        objectName: "scene_cycler"
        x: view.width / 2
        y: view.height / 2
        cycle_duration: view.current_scene_duration > 0 ? view.current_scene_duration
                                                        : SceneCyclingState.cycle_duration
        // Left to right, stopping at the first false term.
        enabled: view.interactive && view.cycling_allowed && SceneCyclingState.automatic_cycling_enabled
                 && !view.swiping
        count: view.scene_count
        current_index: view.current_index
        onAdvance: index => view.current_index = index
    }

    Loader {
        id: layout_loader
        objectName: "scene_layout"
        anchors.fill: parent
        sourceComponent: SceneCyclingState.fade_transition ? fade_layout : slide_layout
        onLoaded: view.swiping = item.swiping
    }
    Connections {
        target: layout_loader.item
        function onSwipingChanged() { view.swiping = layout_loader.item.swiping; }
        function onIndex_requested(index) { view.current_index = index; }
    }

    Component {
        id: slide_layout
        SlideSceneLayout {
            objectName: "slide_layout"
            width: view.width
            height: view.height
            scenes: view.scenes
            scene_count: view.scene_count
            current_index: view.current_index
            interactive: view.interactive
        }
    }
    Component {
        id: fade_layout
        FadeSceneLayout {
            objectName: "fade_layout"
            width: view.width
            height: view.height
            scenes: view.scenes
            scene_count: view.scene_count
            current_index: view.current_index
            interactive: view.interactive
        }
    }
}
