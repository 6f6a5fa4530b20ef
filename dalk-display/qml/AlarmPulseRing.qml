import QtQuick
import Dalk.Display

// One orange circle of the alarm's pulse: during each period it grows from
// min_radius to max_radius while it fades out, then starts again. Rings of
// one set share the clock and are ring_count-th parts of a period apart.
// Every value is a binding on the inputs; the ring moves because its owner
// binds `tick` to the animation clock. Drawn as the outline of the circle
// inscribed in its square (a rectangle with a border, no fill, and a border
// radius of half its height), only where the area shows it.
CircleOutline {
    id: ring
    property int ring_index: 0
    property int ring_count: 1
    property real period: 2000
    property real tick: 0
    property real min_radius: 0
    property real max_radius: 0
    property real fade_distance: 0
    property real area_width: 0
    property real area_height: 0

    // Whole milliseconds into this ring's own pulse.
    readonly property real pulse_phase: {
        let phase = (tick + ring_index / ring_count * period) % period;
        if (phase < 0) phase += Math.abs(period);
        phase = Math.trunc(phase);
        return isNaN(phase) ? 0 : phase;
    }
    readonly property real pulse_progress: pulse_phase / period
    readonly property real radius_now: min_radius + (max_radius - min_radius) * pulse_progress
    readonly property real growth: radius_now - min_radius
    readonly property int alpha: Math.trunc(Math.min(Math.max(255 * Math.max(1 - growth / fade_distance, 0), 0), 255))

    x: (area_width - 2 * radius_now) / 2
    y: (area_height - 2 * radius_now) / 2
    width: 2 * radius_now
    height: 2 * radius_now
    line_width: 2
    line_color: Qt.rgba(0xFE / 255, 0x84 / 255, 0x31 / 255, alpha / 255)
    visible_area: Qt.rect(-x, -y, area_width, area_height)
}
