.pragma library

// Box-layout arithmetic shared by the pool widget's sections and variants.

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

// Lengths of the cells of a box layout with stretch alignment and no
// stretch factors, where cells may refuse to grow. `cells` holds
// {preferred, minimum, grows}. Every cell starts at its preferred length;
// spare length goes in equal shares to the cells that may grow; missing
// length is taken in equal shares from the cells still above their
// minimum, none going below it.
function share(total, cells) {
    const lengths = cells.map(cell => cell.preferred);
    let rest = total - lengths.reduce((sum, length) => sum + length, 0);
    if (rest >= 0) {
        const growing = cells.filter(cell => cell.grows).length;
        if (growing === 0) return lengths;
        return lengths.map((length, i) => cells[i].grows ? length + rest / growing : length);
    }
    while (rest < -1e-9) {
        const open = [];
        for (let i = 0; i < cells.length; ++i) {
            if (lengths[i] > cells[i].minimum) open.push(i);
        }
        if (open.length === 0) break;
        let cut = -rest / open.length;
        for (const i of open) cut = Math.min(cut, lengths[i] - cells[i].minimum);
        for (const i of open) lengths[i] -= cut;
        rest += cut * open.length;
    }
    return lengths;
}
