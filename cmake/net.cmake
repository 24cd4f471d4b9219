# owned by the net work
