# fish completion for brevimo, the window: its options, a FILE for --config, and the Qt options
# most used (-platform, -style) with their usual values.
complete -c brevimo -f
complete -c brevimo -s h -l help -d 'Show the help and exit'
complete -c brevimo -l version -d 'Show the version and exit'
complete -c brevimo -l config -r -F -d 'Read the settings from FILE'
complete -c brevimo -l with-demo-services -d 'Run local stand-ins of the services inside the window'
complete -c brevimo -o platform -x -a 'xcb wayland offscreen' -d 'The Qt platform plugin'
complete -c brevimo -o style -x -a 'Fusion Windows' -d 'The Qt widget style'
complete -c brevimo -o reverse -d 'Lay the window out right to left'
