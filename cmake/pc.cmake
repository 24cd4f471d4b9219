# owned by the pc work
