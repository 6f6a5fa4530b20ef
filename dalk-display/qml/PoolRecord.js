.pragma library

// Reading a pool widget's record, which is not there until its row is:
// the empty text (or list) until it is.
function text(record, name) { return record ? record[name] : "" }
function list(record, name) { return record ? record[name] : [] }
