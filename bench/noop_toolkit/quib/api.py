"""A toolkit that does nothing, for timing and measuring our load alone: every method takes any
arguments, keeps none of them and reports success."""


class QUIB:
    def config(self, *args, **kwargs):
        return 0

    def load_onnx(self, *args, **kwargs):
        return 0

    def build(self, *args, **kwargs):
        return 0

    def accuracy_analysis(self, *args, **kwargs):
        return 0

    def export_quib(self, *args, **kwargs):
        return 0
