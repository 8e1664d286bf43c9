"""A toolkit that does nothing, for timing and measuring our load alone: every public method name
is a method that takes any arguments, keeps none of them and reports success."""


def _succeed(*args, **kwargs):
    return 0


class QUIB:
    def __getattr__(self, method):
        if method.startswith("_"):
            raise AttributeError(method)
        return _succeed
