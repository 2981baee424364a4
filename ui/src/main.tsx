import '@fontsource-variable/inter/wght.css';
import '@fontsource-variable/cinzel/wght.css';
import './styles/theme.css';
import './app/frame.css';
import './components/components.css';
import { startApp } from './app/startApp';

void startApp();
