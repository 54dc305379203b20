// placeholder: filled in by the core-data work
