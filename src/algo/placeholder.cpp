// Algorithm framework.
