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

    // Rows of `scenes`, followed as the model changes (a model's row count
    // is not a bindable property).
    property int scene_count: 0
    property int scenes_revision: 0
    function recount() {
        scene_count = scenes ? scenes.rowCount() : 0;
        scenes_revision++;
    }
    onScenesChanged: recount()
    Component.onCompleted: recount()
    Connections {
        target: view.scenes
        ignoreUnknownSignals: true
        function onRowsInserted() { view.recount(); }
        function onRowsRemoved() { view.recount(); }
        function onModelReset() { view.recount(); }
        function onLayoutChanged() { view.recount(); }
        function onDataChanged() { view.scenes_revision++; }
    }

    // The current scene's own duration, or -1 when there is no such row.
    readonly property real current_scene_duration: {
        view.scenes_revision;
        if (!scenes || current_index < 0 || current_index >= scene_count) return -1;
        const row = scenes.data(scenes.index(current_index, 0), Qt.UserRole + 1);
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
