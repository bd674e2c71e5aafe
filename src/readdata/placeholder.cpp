// Formats and file handles.
