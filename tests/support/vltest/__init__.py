"""What the Python tests and tools share, so that no test area reaches into another:

- xsession  a private X display (Xvfb, openbox), screenshots, colours, scratch folders
- checks    Failure and expect (stop at the first failure), Checks (collect them all)
- servers   loopback servers: candidate servers, a report sink, the bridge pages' server
- calls     call messages as a page's bridge sends them
- wine      a Wine prefix on its own display, for the Windows host under the stand-in runtime

Every user puts tests/support on sys.path and imports from here; nothing else is added."""
