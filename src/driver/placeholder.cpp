// Driver framework.
