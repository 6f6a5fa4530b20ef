.pragma library

// Box-layout arithmetic shared by the pool widget's sections and variants.

// Positions along a box whose cells keep their sizes: the first at the start
// padding, the last ending at the end padding, the rest of the length split
// into equal gaps. Cells that do not fit lie one after another without gaps.
function space_between(sizes, length, pad_start, pad_end) {
    var used = 0;
    for (var i = 0; i < sizes.length; ++i) used += sizes[i];
    var free = length - pad_start - pad_end - used;
    var gap = sizes.length > 1 && free > 0 ? free / (sizes.length - 1) : 0;
    var positions = [];
    var at = pad_start;
    for (var j = 0; j < sizes.length; ++j) {
        positions.push(at);
        at += sizes[j] + gap;
    }
    return positions;
}

// Sizes of a stretching box's cells: each starts at its preferred size and
// the spare length (or the shortfall) is shared equally, no cell below 0.
function stretch(preferred, length, spacing) {
    var used = spacing * Math.max(0, preferred.length - 1);
    for (var i = 0; i < preferred.length; ++i) used += preferred[i];
    var share = preferred.length > 0 ? (length - used) / preferred.length : 0;
    var sizes = [];
    for (var j = 0; j < preferred.length; ++j) sizes.push(Math.max(0, preferred[j] + share));
    return sizes;
}
