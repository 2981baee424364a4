import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke, isInShell } from './native';

function App() {
  const [answer, setAnswer] = useState<string>('…');
  useEffect(() => {
    invoke('set_ui_locale', { locale: 'en' })
      .then((value) => setAnswer(`set_ui_locale answered ${JSON.stringify(value)}`))
      .catch((error) => setAnswer(String(error)));
  }, []);
  return (
    <main>
      <h1>Quellmark Launcher</h1>
      <p data-testid="shell">{isInShell() ? 'in shell' : 'outside the shell'}</p>
      <p data-testid="answer">{answer}</p>
    </main>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
